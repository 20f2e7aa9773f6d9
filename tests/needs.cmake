# What each test needs besides its binary, by its ctest name (PREFIX:Suite.Test, parameterized
# ones followed by "/Param" and gtest's "  # GetParam() = ..."): patterns, matched from the
# start. A test in no list runs beside any other. ctest reads this file as it loads the tests
# (tests/CMakeLists.txt appends it after the binaries' discovered lists), so it sees every test
# a binary has, whatever its name is made of. needs:TheTableHoldsForEveryTest checks that every
# pattern still matches a test: a renamed test would otherwise lose its lock in silence.

cmake_policy(VERSION 3.25)

# The JACK server tools/jack-dummy.sh starts (JACK_DEFAULT_SERVER), one for all: its tests take
# turns with it (RESOURCE_LOCK jack). Those that play on it, loop its ports or list its devices.
set(TONKEL_NEEDS_SHARED_JACK
  "^live:LiveDevice\\.RunsAFullDuplexStreamAt44100AndAToneComesBackOnePeriodLater$"
  "^live:LiveDevice\\.ListsTheJackServersDevice$"
  "^live:LiveDevice\\.AnUnknownDeviceNameIsNotReady$"
  "^live:LiveDevice\\.ItsOwnClientIsNeverListedNorChosen$"
  "^live:LiveDevice\\.ADeviceSwitchedToThatIsNotThereGivesWayToTheDefault$"
  "^live:LiveDevice\\.AThousandRouteChangesWhileRenderingLeaveTheModulePlaying$"
  "^live:PipeWireJack\\."            # the default server, under pw-jack
  "^e2e:Live\\."                     # the programs --live on the default server
  "^e2e:LiveStudio\\.")

# A JACK server of the test's own (jack_server.h's DummyServer, stopped, killed and started
# again): one of ctest's jackservers slots (tests/resources.json), after which it is named.
# JACK keeps all its servers' shared memory in one registry in /dev/shm, and while one starts,
# stops or dies, clients opening on another now and then fail (with four at once in one
# registry beside a loaded machine, a JACK test failed in 4 of 6 whole runs). So where a test
# can have a /dev/shm of its own (root, and unshare: jack_server.h), each does, and they run
# side by side and beside the shared server's tests; elsewhere they take turns with those.
if(NOT DEFINED TONKEL_JACK_SERVERS_AT_ONCE)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND unshare --mount --propagation private true RESULT_VARIABLE unshare_failed
                  OUTPUT_QUIET ERROR_QUIET)
  if(uid STREQUAL "0" AND unshare_failed EQUAL 0)
    set(TONKEL_JACK_SERVERS_AT_ONCE ON)
  else()
    set(TONKEL_JACK_SERVERS_AT_ONCE OFF)
  endif()
endif()
set(TONKEL_NEEDS_JACK_SERVER
  "^live:LiveDevice\\.AtAnotherRateTheUnitKeepsItsRateAndASineComesBackAtItsPitch$"
  "^live:LiveDevice\\.AServerThatDiesBecomesARouteChangeAndTheProgramLivesOn$"
  "^live:LiveDevice\\.AServerThatComesBackIsFoundAndTheModulePlaysOnIt$"
  "^live:LiveDevice\\.TheFirstLookGivesAServerThatJustStartedAMomentForItsDevice$"
  "^live:LiveDevice/LiveDevicePeriodChange\\."
  "^studio:MpeOutputJack\\."   # MIDI out, read back by a client of the test's
  "^studio:MpeOutputJackServer\\."  # MIDI out whose server goes away and comes back
  "^e2e:LiveRecovery\\."
  "^e2e:StudioExit\\."              # a bystander counts the xruns at tonkel's exits
  "^e2e:Connected/FluidsynthPlaysTonkel\\."  # fluidsynth plays tonkel's MIDI out, its pitch measured
  "^e2e:Signals/LiveSignal\\."
  "^window_[a-z_]+:WindowMidi\\."  # a real sender plays a MIDI file into the window's MIDI in
  "^studio:MidiInputJack\\.")       # MIDI in from a JACK client

# Tests that run more than one thread of this project's code or its libraries' (the
# ThreadSanitizer build runs these only, label threads): a thread of the test's own, the
# offline device (it renders on a thread of its own) and what plays on it (the audio module,
# the session, the unit, the application, the window), the live device and JACK's clients,
# OSC out (a sending thread), the run loop fed from other threads, and the programs played live,
# in the window or stopped by a signal. Left out: arithmetic, parsing and the programs' plain
# renders, whose only second thread is the offline device's, run here in-process.
set(TONKEL_NEEDS_THREADS
  "^live:"
  "^studio:MpeOutputJack\\."
  "^studio:MpeOutputJackServer\\."
  "^studio:MidiInputJack\\."
  "^studio:OscFlood\\."
  "^studio:OscOut\\."
  "^e2e:Live\\."
  "^e2e:LiveStudio\\."
  "^e2e:LiveRecovery\\."
  "^e2e:StudioExit\\."
  "^e2e:Connected/FluidsynthPlaysTonkel\\."
  "^e2e:Signals/LiveSignal\\."
  "^e2e:Runs/HostileRun\\.KeepsItsPromises/out_fifo "  # the test's reader of the FIFO
  "^e2e:Runs/HostileRun\\.KeepsItsPromises/sig"       # a signal while the program renders or waits
  "^audio:"                                           # every test on the offline device
  "^device:OfflineDevice\\."
  "^platform:AudioSessionTest\\."
  "^platform:AudioUnitTest\\."
  "^platform:[A-Za-z]+/StreamFormatTest\\."            # on AudioUnitTest's offline device
  "^platform:AudioSampleRing\\.TheWriterNeverWaitsForTheReader$"
  "^platform:AudioSampleRing\\.ASlowReaderSkipsButNeverSeesDisorder$"
  "^platform:FoundationString\\.ConstantStringsAreSharedAndSurviveBalancedUse$"
  "^platform:FoundationLog\\.LinesFromThreadsNeverInterleave$"
  "^platform:FoundationRunLoop\\."
  "^platform:ObjcRefCount\\.RetainAndReleaseFromThreadsBalance$"
  "^platform:ObjcSelectors\\.InternedAcrossThreads$"
  "^performance:SoundFileSink\\.AKnownLengthGoesDownAPipeWithTheTrueSizes$"
  "^performance:SoundFileSink\\.AFullDeviceIsReportedAndAShortOutputOnAPipeToo$"
  "^performance:ReplacingFile\\.SpecialFilesAreWrittenStraightAndStayWhatTheyAre$"
  "^app_[a-z_]+:(Steps/)?Startup"                     # the application on an offline device
  "^app_[a-z_]+:VoiceFirstCallTest\\.ConcurrentFirstCallsSetThePhasesOnce$"
  "^app_[a-z_]+:VoiceTest\\.AParameterWrittenDuringACallChangesOnlyLaterSamples$"
  "^rt_[a-z_]+:"                                      # the render thread, watched
  # The window on an offline device; the children run inside their parents' tests (alone
  # they skip), and the device list, the PNG writer and the tilt's arithmetic need none.
  "^window_[a-z_]+:Window(Description|Input|Keys|NoSound|Osc|Midi|Record|Screen|Screenshot|Signals|Tilt|Trigger)\\.")

# The names of the tests the discovered list `file` (gtest_discover_tests' <target>[N]_tests.cmake)
# adds, read from its add_test lines: add_test([=[NAME]=] ...), the guard as long as the name
# needs. Names hold spaces and <...>, never a ';' or a bracket (needs:TheTableHoldsForEveryTest).
function(tonkel_discovered_tests file out)
  set(names "")
  if(EXISTS "${file}")
    file(READ "${file}" text)
    set(at 0)
    set(more 1)
    while(more)
      string(SUBSTRING "${text}" ${at} -1 rest)
      string(FIND "${rest}" "add_test([" start)
      if(start LESS 0)
        break()
      endif()
      math(EXPR open "${start} + 9")
      string(SUBSTRING "${rest}" ${open} -1 rest)
      string(REGEX MATCH "^\\[=*\\[" guard "${rest}")
      string(LENGTH "${guard}" guard_size)
      string(REPLACE "[" "]" close "${guard}")
      string(SUBSTRING "${rest}" ${guard_size} -1 rest)
      string(FIND "${rest}" "${close}" end)
      string(SUBSTRING "${rest}" 0 ${end} name)
      list(APPEND names "${name}")
      math(EXPR at "${at} + ${open} + ${guard_size} + ${end}")
    endwhile()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Whether `name` matches a pattern of the list `patterns`.
function(tonkel_needs_match name patterns out)
  set(found FALSE)
  foreach(pattern IN LISTS ${patterns})
    if(name MATCHES "${pattern}")
      set(found TRUE)
      break()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Sets the needs of every test the binary labelled `label` discovered (its list at `file`).
function(tonkel_test_needs file label)
  tonkel_discovered_tests("${file}" names)
  foreach(name IN LISTS names)
    tonkel_needs_match("${name}" TONKEL_NEEDS_SHARED_JACK shared)
    tonkel_needs_match("${name}" TONKEL_NEEDS_JACK_SERVER own)
    tonkel_needs_match("${name}" TONKEL_NEEDS_THREADS threads)
    if(TONKEL_NEEDS_CHECK)  # needs_check.cmake: what it would set, to be checked
      set_property(GLOBAL APPEND PROPERTY TONKEL_NEEDS_ALL "${name}")
      foreach(class shared own threads)
        if(${class})
          set_property(GLOBAL APPEND PROPERTY TONKEL_NEEDS_${class} "${name}")
        endif()
      endforeach()
      continue()
    endif()
    if(shared)
      set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK jack)
    endif()
    if(own)
      # The variable lets the test tell a run without slots from one outside ctest.
      if(TONKEL_JACK_SERVERS_AT_ONCE)
        set_tests_properties("${name}" PROPERTIES RESOURCE_GROUPS jackservers:1
                                                  ENVIRONMENT "TONKEL_TEST_JACK_SLOT=1;TONKEL_TEST_OWN_SHM=1")
      else()
        set_tests_properties("${name}" PROPERTIES RESOURCE_GROUPS jackservers:1 ENVIRONMENT TONKEL_TEST_JACK_SLOT=1
                                                  RESOURCE_LOCK jack)
      endif()
    endif()
    if(threads)
      set_tests_properties("${name}" PROPERTIES LABELS "${label};threads")
    endif()
  endforeach()
endfunction()
