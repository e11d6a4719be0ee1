/*
 * Runs management queries through the WmiQuery the manager is built with and turns the rows into
 * security-product records or disk captions. Every query goes through Run. Run logs a failed step
 * to "wmim.txt" and answers false. It logs an unsupported source only once per manager. It logs a
 * timeout but still answers true with the rows read so far. GetAllSoftware clears the caller's
 * list first. GetAllSoftware2 only appends, so repeated calls over several namespaces add to one
 * list, and its duplicate check covers what earlier calls added.
 */
#include "proctoring/wmi_manager.h"

#include "foundation/ascii_case.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"

#include <algorithm>

namespace {

constexpr wchar_t kWmiLog[] = L"wmim.txt";
// Passed in each request as the longest wait for the next row, not as a limit on the whole query.
constexpr int kNextObjectTimeoutMs = 3000;

// Run calls this only when a step has failed, so the empty text for None is never logged.
const char* StepMessage(qs::sys::WmiStep step) {
    switch (step) {
    case qs::sys::WmiStep::Security:
        return "CoInitializeSecurity failed!";
    case qs::sys::WmiStep::Locator:
        return "CoCreateInstance failed!";
    case qs::sys::WmiStep::Connect:
        return "ConnectServer failed!";
    case qs::sys::WmiStep::ProxySecurity:
        return "CoSetProxyBlanket failed!";
    case qs::sys::WmiStep::ExecQuery:
        return "ExecQuery failed!";
    case qs::sys::WmiStep::None:
        break;
    }
    return "";
}

// A column the row lacks reads as an empty string. For a product, that means a missing displayName
// drops the whole row.
std::wstring Field(const qs::sys::WmiRow& row, const char* name) {
    const auto found = row.find(name);
    return found == row.end() ? std::wstring() : found->second;
}

} // namespace

CWMIManager& CWMIManager::GetInstance() {
    // Never destroyed: a worker thread left behind may still use it while the
    // program exits.
    static CWMIManager& instance = *new CWMIManager(qs::sys::MakeLinuxWmiQuery());
    return instance;
}

CWMIManager::CWMIManager(std::unique_ptr<qs::sys::WmiQuery> query) : query_(std::move(query)) {}

bool CWMIManager::Run(const char* function, const qs::sys::WmiRequest& request, bool name_in_log,
                      qs::sys::WmiResult& result) {
    result = query_->Run(request);
    if (result.failed_step != qs::sys::WmiStep::None) {
        const char* message = StepMessage(result.failed_step);
        std::string line;
        // The namespace or the query text is added only when the caller asks for it, and only for
        // a Connect or ExecQuery failure. In every branch the lastCode field is written as 0.
        if (name_in_log && result.failed_step == qs::sys::WmiStep::Connect) {
            line = FormatString("fun:[%s],name:[%s],lastCode:[%d],code:[%d],err:[%s]\r\n", function,
                                request.name_space.c_str(), 0, result.status, message);
        } else if (name_in_log && result.failed_step == qs::sys::WmiStep::ExecQuery) {
            line = FormatString("fun:[%s],sql:[%s],lastCode:[%d],code:[%d],err:[%s]\r\n", function,
                                request.query.c_str(), 0, result.status, message);
        } else {
            line = FormatString("fun:[%s],lastCode:[%d],code:[%d],err:[%s]\r\n", function, 0,
                                result.status, message);
        }
        WriteLog(kWmiLog, line);
        return false;
    }
    if (result.unsupported) {
        // The flag belongs to the manager, not to the function. Whichever query first meets an
        // unsupported source is the only one named in the log.
        std::call_once(unsupported_logged_, [&] {
            WriteLog(kWmiLog,
                     FormatString("fun:[%s],err:[this system keeps no security-centre records; "
                                  "the list stays empty]\r\n",
                                  function));
        });
    }
    // A timeout does not make the call fail. The log line gives the number of rows read before the
    // wait ran out.
    if (result.timed_out) {
        WriteLog(kWmiLog,
                 FormatString("fun:[%s],err:[no next object within %d ms, %zu read]\r\n", function,
                              request.per_object_timeout_ms, result.rows.size()));
    }
    return true;
}

bool CWMIManager::QueryProducts(const char* function, const std::string& nameSpace,
                                const std::string& query, Duplicates duplicates, bool name_in_log,
                                std::vector<SecurityProductRecord>& products) {
    qs::sys::WmiRequest request{nameSpace,
                                query,
                                {"displayName", "instanceGuid", "pathToSignedProductExe"},
                                kNextObjectTimeoutMs};
    qs::sys::WmiResult result;
    if (!Run(function, request, name_in_log, result)) {
        return false;
    }
    for (const auto& row : result.rows) {
        SecurityProductRecord record{Field(row, "displayName"), Field(row, "instanceGuid"),
                                     Field(row, "pathToSignedProductExe")};
        if (record.displayName.empty()) {
            continue;
        }
        // Comparison is by displayName alone, so the first record with a given name stays. The
        // whole list is searched, including records added by earlier calls.
        if (duplicates == Duplicates::Skip &&
            std::any_of(products.begin(), products.end(), [&](const SecurityProductRecord& p) {
                return p.displayName == record.displayName;
            })) {
            continue;
        }
        products.push_back(std::move(record));
    }
    return true;
}

bool CWMIManager::GetAllSoftware(std::vector<SecurityProductRecord>& products) {
    // With Keep, two products that share a display name are both listed.
    products.clear();
    return QueryProducts("CWMIManager::GetAllSoftware", "ROOT/SecurityCenter2",
                         "SELECT * FROM AntiVirusProduct", Duplicates::Keep, false, products);
}

bool CWMIManager::GetAllSoftware2(std::wstring nameSpace, std::wstring className,
                                  std::vector<SecurityProductRecord>& products) {
    // The namespace and class are appended to the query text as given.
    return QueryProducts("CWMIManager::GetAllSoftware2", "ROOT/" + WideToUtf8(nameSpace),
                         "SELECT * FROM " + WideToUtf8(className), Duplicates::Skip, true,
                         products);
}

bool CWMIManager::GetDiskDriveList(std::vector<std::wstring>& captions) {
    captions.clear();
    qs::sys::WmiRequest request{
        "ROOT/CIMV2", "select * from  Win32_DiskDrive", {"Caption"}, kNextObjectTimeoutMs};
    qs::sys::WmiResult result;
    if (!Run("CWMIManager::GetDiskDriveList", request, false, result)) {
        return false;
    }
    for (const auto& row : result.rows) {
        const std::wstring caption = Field(row, "Caption");
        // Every caption is logged before the empty ones are filtered out, so the log can hold
        // blank lines.
        WriteLog(kWmiLog, WideToUtf8(caption) + "\r\n");
        if (!caption.empty()) {
            captions.push_back(AsciiLower(caption));
        }
    }
    return true;
}
