// Where the running program was installed, and what it brought: an installed tonkel (the
// package, or any `cmake --install`) is PREFIX/bin/tonkel with its examples in
// PREFIX/share/doc/tonkel/examples/; a program run from the build tree has none.
#pragma once

#include <optional>
#include <string>

namespace installation {

// The installed examples' folder beside the running program, when it is installed.
std::optional<std::string> examplesFolder();

// The installed example a relative name stands for, when the name is no file from here:
// "demo.tks" and "examples/demo.tks" are EXAMPLES/demo.tks. Empty when there is none.
std::optional<std::string> installedExample(const std::string& name);

// What to do for sound when no audio device is there: the packages and commands of an
// installed system, or the source tree's script.
std::string noDeviceAdvice();

}  // namespace installation
