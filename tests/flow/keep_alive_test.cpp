// While the flow cannot read events (the terms request, the build-log query, a quiet
// unpacker), it waits in the event loop, which serves the windows and queues the events
// they make: the flow reads them afterwards, in order, exactly as if they had come once it
// was free again.
#include <gtest/gtest.h>

#include <filesystem>

#include "program_fixture.h"

namespace {

/* No archive from an earlier run in the temporary folder: each run downloads. */
void ForgetEarlierDownloads(const std::string& archivePath) {
    const std::filesystem::path folder = std::filesystem::path(archivePath).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
}

/* The events the flow read, in order, without the download's empty polls. */
std::vector<std::string> EventReads(const ProgramRun& run) {
    std::vector<std::string> reads;
    for (const std::string& operation : run.operations) {
        if ((operation.starts_with("wait ") || operation.starts_with("poll ")) && operation != "poll none") {
            reads.push_back(operation);
        }
    }
    return reads;
}

/* Whether the operation shows how far the download has come: how many there are depends
   on the download's speed, not on the events. */
bool ShowsDownloadProgress(const std::string& operation, const std::string& previous) {
    const auto progressText = [](const std::string& text) {
        return text.starts_with("set-text c5 ") && text.find('%') != std::string::npos;
    };
    // The bar follows each progress text; at 100 only then is it the download's.
    return progressText(operation) ||
           (operation.starts_with("set-progress c6 ") && (operation != "set-progress c6 100" || progressText(previous)));
}

/* What the windows were told to show and do, without the reads, the events queued
   meanwhile, and the download's progress. */
std::vector<std::string> WindowOperations(const ProgramRun& run) {
    std::vector<std::string> operations;
    std::string previous;
    for (const std::string& operation : run.operations) {
        const bool skipped = operation.starts_with("wait ") || operation.starts_with("poll ") ||
                             operation.starts_with("keep-alive") || operation.starts_with("prepare ") ||
                             ShowsDownloadProgress(operation, previous);
        previous = operation;
        if (!skipped) operations.push_back(operation);
    }
    return operations;
}

/* The position of the first operation equal to text at or after from; size() when none. */
size_t Find(const ProgramRun& run, const std::string& text, size_t from = 0) {
    for (size_t index = from; index < run.operations.size(); ++index) {
        if (run.operations[index] == text) return index;
    }
    return run.operations.size();
}

using KeepAliveTest = ProgramTest;

struct QueuedCase {
    const char* name;
    std::vector<std::string> script;      // with events made while the flow is busy
    std::vector<std::string> sameEvents;  // the same events, read when the flow is free
    std::vector<std::string> queued;      // the transcript's lines for the queued events
};

TEST_F(KeepAliveTest, EventsMadeWhileTheFlowIsBusyAreReadAfterwardsInOrder) {
    const std::vector<QueuedCase> cases = {
        {"a click and a menu command during the build-log query",
         {"wait window", "wait control", "wait window", "alive control", "alive menu"},
         {"wait window", "wait control", "wait window", "wait control", "poll menu"},
         {"keep-alive queued control", "keep-alive queued menu"}},
        {"the window made key during the terms request",
         {"alive window", "wait control", "wait window", "wait window"},
         {"wait window", "wait control", "wait window", "wait window"},
         {"keep-alive queued window"}},
        {"two close clicks during the terms request: the first dropped, the second ends",
         {"alive close", "alive close"},
         {"wait close", "wait close"},
         {"keep-alive queued close", "keep-alive queued close"}},
    };
    ServeRelease("\"2\"");
    for (const QueuedCase& row : cases) {
        SCOPED_TRACE(row.name);
        ForgetEarlierDownloads(archivePath);
        ForgetInstalledVersions();
        const ProgramRun busy = Run(row.script);
        ForgetEarlierDownloads(archivePath);
        ForgetInstalledVersions();
        const ProgramRun free = Run(row.sameEvents);
        EXPECT_EQ(busy.exitStatus, 0);
        EXPECT_EQ(EventReads(busy), EventReads(free));
        EXPECT_EQ(WindowOperations(busy), WindowOperations(free));

        // Each queued event is made while the flow waits in the event loop and read after
        // it, in the order made.
        size_t position = 0;
        for (const std::string& line : row.queued) {
            position = Find(busy, line, position);
            EXPECT_LT(position, busy.operations.size()) << line;
        }
        const std::vector<std::string> reads = EventReads(busy);
        const size_t firstQueuedRead = reads.size() - row.queued.size();
        for (size_t index = 0; index < row.queued.size(); ++index) {
            const std::string kind = row.queued[index].substr(std::string("keep-alive queued ").size());
            const std::string read = reads[firstQueuedRead + index];
            EXPECT_EQ(read.substr(read.find(' ') + 1), kind);
            EXPECT_LT(Find(busy, read, position), busy.operations.size()) << read << " read after the events were made";
        }
    }
}

TEST_F(KeepAliveTest, AConsentClickDuringTheBuildLogQueryDoesNotConsentTwice) {
    // The click reaches the flow in the reading stage, which does not look at it: one
    // progress window, one query, the update installed.
    ServeRelease("\"2\"");
    ForgetEarlierDownloads(archivePath);
    const ProgramRun run = Run({"wait window", "wait control", "wait window", "alive control", "alive control"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(CountOperations(run, "close-window w1"), 1);
    EXPECT_EQ(OperationsStartingWith(run, "open-window ").size(), 2u);
    EXPECT_TRUE(HasOperation(run, "set-text c4 \"TALVEN 2 설치 완료\""));
    EXPECT_EQ(RequestLog(), (std::vector<std::string>{"GET /terms 200", "GET /api/buildlogs/mac/latest 200",
                                                      "GET /api/clients/download?file_path=mac%2FTalvenClient.zip 200"}));
}

TEST_F(KeepAliveTest, AWaitThatMeetsAnEventTheFlowNeverMadeRoomForEndsTheRunLoudly) {
    // An alive line that no wait in the event loop takes is a script fault, so that a flow
    // that stopped waiting there is caught.
    ServeRelease("\"2\"");
    const ProgramRun run = Run({"wait window", "alive control"});
    EXPECT_EQ(run.exitStatus, 70);
    ASSERT_FALSE(run.operations.empty());
    EXPECT_TRUE(run.operations.back().starts_with("script-fault ")) << run.operations.back();
}

}  // namespace
