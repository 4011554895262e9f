// The host's record of calls and message boxes.
#include "host_internal.h"

#include <utility>

namespace sim {
namespace internal {

bool recordingOn = false;

namespace {

struct Record {
    std::vector<std::string> calls;
    std::vector<MessageRecord> messages;
    std::function<void(const MessageRecord&)> sink;
    size_t libraryFailures = 0;
};

Record& record() {
    static Record r;
    return r;
}

} // namespace

// Keeps the message sink: it belongs to whoever drives the host, not to a run.
void recordReset() {
    recordingOn = false;
    record().calls.clear();
    record().messages.clear();
    record().libraryFailures = 0;
}

} // namespace internal

void recordCalls(bool on) { internal::recordingOn = on; }
std::vector<std::string> calls() { return internal::record().calls; }
void clearCalls() { internal::record().calls.clear(); }

std::vector<MessageRecord> messages() { return internal::record().messages; }
void clearMessages() { internal::record().messages.clear(); }

size_t libraryFailures() { return internal::record().libraryFailures; }

void setMessageSink(std::function<void(const MessageRecord&)> sink) {
    internal::record().sink = std::move(sink);
}

namespace detail {

void recordMessage(const MessageRecord& message) {
    internal::record().messages.push_back(message);
    if (internal::record().sink) internal::record().sink(message);
}

bool recording() { return internal::recordingOn; }

void noteLibraryFailure() { ++internal::record().libraryFailures; }

void logCall(const std::string& line) {
    if (internal::recordingOn) internal::record().calls.push_back(line);
}

} // namespace detail
} // namespace sim
