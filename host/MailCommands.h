// The sub-commands of mailhost that work on a profile without windows:
// add-contact, add-list, add-item and dump (the command line of the tools'
// table). Each opens the profile, does its work in one Save and prints its
// result on standard output; failures go to standard error.
#pragma once

#include <string>
#include <vector>

namespace mailhost {

// Exit codes of every mailhost command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // the profile, a folder or an item is wrong
constexpr int kExitUsage = 2;    // bad command line
constexpr int kExitTimeout = 5;  // --timeout passed before the script ended

// True when args[0] names a sub-command.
bool IsSubCommand(const std::string& name);
// Runs the sub-command args[0] with its options (args holds no program name;
// --profile may stand anywhere). Returns the exit code.
int RunSubCommand(const std::vector<std::string>& args, const std::string& profile);

}  // namespace mailhost
