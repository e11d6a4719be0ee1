#pragma once

// Crash reports of earlier runs, offered to the candidate at start and, when accepted, sent
// over verified HTTPS to the crash-report service of "services.ini" ([services] crash_reports,
// an https origin) at "/crashfix/index.php/crashReport/uploadExternal". A report is packed as a
// zip of its folder. Sent or declined reports are removed; reports stay when no service is set,
// the offer got no answer or the upload fails, and are offered again at the next start.

#include "foundation/task_thread_slot.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* kCrashReportPath = "/crashfix/index.php/crashReport/uploadExternal";

// The upload address; empty when no service is set or it is not an https origin.
std::string CrashReportUploadUrl();

// The reports folder in the data folder.
std::string CrashReportsFolder();

// Packs and sends one report folder; true on success (the folder is then removed).
bool SendCrashReport(const std::string& reportFolder, const std::string& url, std::string& error);

class CrashReportSender {
public:
    // What the candidate answered to the offer.
    enum class Answer {
        Send,
        Discard,
        // No answer (the box was dismissed as the program ends): the reports are kept.
        None,
    };
    using Ask = std::function<Answer(size_t reportCount)>;
    using Done = std::function<void(size_t sent, size_t failed)>;

    ~CrashReportSender();

    // Asks (ask) whether to send the finished reports of the folder; when accepted, sends them on
    // a worker thread and reports the outcome to done (on that thread). Declined reports are
    // removed; unanswered ones stay. Answers the number of reports found.
    size_t OfferPendingReports(const std::string& reportsFolder, const std::string& url,
                               const Ask& ask, Done done = {});
    // Ends a running upload: its transfer is told to end, it is given 500 ms, then left behind
    // (it reports nothing more and is joined when the sender goes).
    void Stop();

private:
    // Whether this sender has started its upload since it was made or last stopped: one offer
    // at a time.
    bool started_ = false;
    TaskThreadSlot thread_{"qs-crash-upload"};
};
