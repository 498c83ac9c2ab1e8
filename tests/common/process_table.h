// The machine's processes as `ps` lists them, so that tests read the same facts on Linux
// (procps) and on macOS (BSD ps), with no /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProcessRow {
    pid_t id = 0;
    pid_t parent = 0;
    char state = '\0';  // the first letter of ps's state: 'T' stopped, 'Z' ended, not collected
    std::string name;   // the command's file name, without its folder
};

// Every process the system lists now; empty when ps cannot be run.
std::vector<ProcessRow> ListProcesses();

// The ids of parent's children whose command is named name ("unzip").
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name);

// The state letter of process ('T', 'Z', ...); '\0' when it is gone.
char ProcessState(pid_t process);
