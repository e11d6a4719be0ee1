/*
 * Finds the crash-report upload address, packs and uploads report folders, and offers the pending
 * reports once per sender. CrashReportUploadUrl reads the origin from services.ini beside the
 * executable and appends kCrashReportPath. OfferPendingReports lists the finished reports, asks
 * once, then either deletes them or moves the list, url and done into the thread slot's task,
 * which calls SendCrashReport for each in turn. started_ blocks a second offer until Stop, which
 * the destructor also calls.
 */
#include "app/crash_report_upload.h"

#include "foundation/file_helpers.h"
#include "foundation/server_conf.h"
#include "foundation/text_helpers.h"
#include "foundation/zip_helper.h"
#include "net/curl_interface.h"
#include "platform/crash/crash_reporter.h"
#include "platform/win/profile_file.h"

#include <filesystem>
#include <system_error>

std::string CrashReportUploadUrl() {
    std::string origin = qs::win::GetProfileString("services", "crash_reports", "", 1024,
                                                   WideToUtf8(GetExeFolder()) + "services.ini");
    while (!origin.empty() && origin.back() == '/') {
        origin.pop_back();
    }
    // Reports carry the program's logs: they travel only over verified TLS.
    if (origin.rfind("https://", 0) != 0 || origin.size() <= 8) {
        return {};
    }
    return origin + kCrashReportPath;
}

std::string CrashReportsFolder() {
    return WideToUtf8(GetDataFolder()) + "crash/";
}

bool SendCrashReport(const std::string& reportFolder, const std::string& url, std::string& error) {
    const std::filesystem::path folder(reportFolder);
    // The zip sits beside its folder: "crash/abc" packs to "crash/abc.zip".
    const std::string zip = folder.string() + ".zip";
    if (!CZipHelper::Instance().ZipFolder(Utf8ToWide(folder.string()), Utf8ToWide(zip))) {
        error = "cannot pack " + folder.string();
        return false;
    }
    std::string response;
    const bool sent = CCurlInterface::GetInstance().UploadFileByCurlPostRequest(
        url, "", zip, "", BuildUserAgent(), "", response, error);
    std::error_code ignored;
    // The zip goes whatever the outcome; the folder goes only once sent, so a failed report is
    // offered again at the next start.
    std::filesystem::remove(zip, ignored);
    if (sent) {
        std::filesystem::remove_all(folder, ignored);
    }
    return sent;
}

CrashReportSender::~CrashReportSender() {
    Stop();
}

size_t CrashReportSender::OfferPendingReports(const std::string& reportsFolder,
                                              const std::string& url, const Ask& ask, Done done) {
    std::vector<std::string> reports = qs::crash::PendingCrashReports(reportsFolder);
    // While an upload is started, the count is answered without asking.
    if (reports.empty() || url.empty() || started_) {
        return reports.size();
    }
    // With no ask callback the answer is Discard, so the reports are removed.
    const Answer answer = ask ? ask(reports.size()) : Answer::Discard;
    if (answer == Answer::None) {
        return reports.size();
    }
    if (answer == Answer::Discard) {
        std::error_code ignored;
        for (const std::string& report : reports) {
            std::filesystem::remove_all(report, ignored);
        }
        return reports.size();
    }
    // Counted before reports is moved into the task.
    const size_t count = reports.size();
    // The slot's thread holds the transfer stop: a stop ends the upload under way.
    started_ = thread_.Start(
        [reports = std::move(reports), url, done = std::move(done)](std::stop_token stop) {
            size_t sent = 0;
            size_t failed = 0;
            for (const std::string& report : reports) {
                // The stop is looked at between reports only.
                if (stop.stop_requested()) {
                    return;
                }
                std::string error;
                if (SendCrashReport(report, url, error)) {
                    ++sent;
                } else {
                    ++failed;
                }
            }
            // A stopped upload does not call done.
            if (done && !stop.stop_requested()) {
                done(sent, failed);
            }
        });
    return count;
}

void CrashReportSender::Stop() {
    if (started_) {
        thread_.Stop(std::chrono::milliseconds(500));
        // Cleared so that a later offer can start a new upload.
        started_ = false;
    }
}
