/*
 * Takes a fresh ps listing on every call and answers both lookups by scanning it, so two
 * successive calls can describe different moments.
 */
#include "process_table.h"

#include <cstdio>
#include <sstream>

std::vector<ProcessRow> ListProcesses() {
    std::vector<ProcessRow> rows;
    // The command's name last: it is the one column that may hold spaces.
    FILE* listing = popen("ps -A -o pid=,ppid=,stat=,comm=", "r");
    if (listing == nullptr) return rows;
    char line[4096];
    while (fgets(line, sizeof line, listing) != nullptr) {
        std::istringstream fields(line);
        ProcessRow row;
        std::string state;
        // A line lacking two numbers and a state is skipped; the rest are still read.
        if (!(fields >> row.id >> row.parent >> state)) continue;
        row.state = state.empty() ? '\0' : state[0];
        // std::ws drops the column padding, then getline keeps the spaces inside the name.
        std::getline(fields >> std::ws, row.name);
        while (!row.name.empty() && (row.name.back() == '\n' || row.name.back() == ' ')) row.name.pop_back();
        // BSD ps names the command by its path.
        const size_t slash = row.name.rfind('/');
        // "/usr/bin/unzip" becomes "unzip", the form ChildrenNamed compares exactly.
        if (slash != std::string::npos) row.name.erase(0, slash + 1);
        rows.push_back(row);
    }
    pclose(listing);
    return rows;
}

std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> children;
    for (const ProcessRow& row : ListProcesses()) {
        if (row.parent == parent && row.name == name) children.push_back(row.id);
    }
    return children;
}

// An ended but uncollected process still has a row, hence 'Z'; '\0' also results when ps cannot be
// started.
char ProcessState(pid_t process) {
    for (const ProcessRow& row : ListProcesses()) {
        if (row.id == process) return row.state;
    }
    return '\0';
}
