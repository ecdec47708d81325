#pragma once

#include <string>

// `mt63 setup`: the setup form on the terminal, saved to the module's
// profile; a save that fails is an error naming the file and the reason,
// with the old profile kept.
int RunSetup();

// `mt63 config`: the eight settings and the file they live in, on standard
// output.
int RunConfigShow();

// `mt63 config set KEY VALUE`: changes one setting, checked against the
// range the next load keeps, and saves the profile as `mt63 setup` does.
int RunConfigSet(const std::string& key, const std::string& value);
