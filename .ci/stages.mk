# The CI graph: each stage once, after what it needs, run by .ci/run with `make -k -j N`
# (N stages at once, half the cores up to four; each stage sizes its own jobs to the cores). Make states the
# graph and runs it in parallel with nothing of our own; -k lets the stages that do not depend
# on a failed one finish, so that one run names every failure. .ci/stage runs each stage's
# command with its output in build-ci/logs/STAGE.log and says how long it took.
#
# Stages that mostly wait (downloads, the browsers, the emulated ARM system, debootstrap, the
# JACK and PipeWire tests) overlap with the builds. The release build is built once and is
# what the native tests, the page's comparisons, the aarch64 comparison and the amd64 package
# use; the aarch64 release build serves its tests and its package.
STAGE = @.ci/stage

.PHONY: all list deps fetch-root fetch-npm release release-tests asan tsan \
	pipewire web-build web-tests aarch64-build aarch64-tests package-amd64 check-amd64 \
	package-arm64 check-arm64 fuzz

# The longest chain (aarch64: sysroot, build, emulated tests, package, its check) first.
all: check-arm64 aarch64-tests release-tests check-amd64 asan tsan web-tests pipewire fuzz

list:
	@sed -n 's/^\([a-z0-9-]*\): *\([^=]*\)$$/\1 (needs: \2)/p' .ci/stages.mk | sed 's/(needs: )/(needs nothing)/' | grep -v '^\(all\|list\) '

deps:
	$(STAGE) $@ tools/deps.sh all
fetch-root: deps
	$(STAGE) $@ tools/package-check.sh root
fetch-npm: deps
	$(STAGE) $@ tools/web.sh deps

release: deps
	$(STAGE) $@ sh -c 'cmake --preset release && cmake --build --preset release -j "$$(nproc)"'
release-tests: release
	$(STAGE) $@ tools/test.sh release
asan: deps
	$(STAGE) $@ tools/test.sh asan
tsan: deps
	$(STAGE) $@ tools/test.sh tsan
pipewire: release
	$(STAGE) $@ tools/pipewire-test.sh build-release

web-build: deps
	$(STAGE) $@ tools/web.sh build
web-tests: web-build release fetch-npm
	$(STAGE) $@ tools/web.sh test --built

# Its sysroot's download first: the stage starts at once, the longest chain's head.
aarch64-build: deps
	$(STAGE) $@ tools/cross.sh aarch64 release build
aarch64-tests: aarch64-build release
	$(STAGE) $@ sh -c 'tools/cross.sh aarch64 release binaries && tools/cross.sh aarch64 release compare'

package-amd64: release
	$(STAGE) $@ tools/package.sh amd64
check-amd64: package-amd64 fetch-root
	$(STAGE) $@ tools/package-check.sh amd64
package-arm64: aarch64-build release
	$(STAGE) $@ tools/package.sh arm64
check-arm64: package-arm64
	$(STAGE) $@ tools/package-check.sh arm64

fuzz: deps
	$(STAGE) $@ tools/fuzz.sh 60
