#pragma once

#include "platform/sys/wmi_query.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One product registered with the security centre.
struct SecurityProductRecord {
    std::wstring displayName;
    std::wstring instanceGuid;
    std::wstring pathToSignedProductExe;
};

// Management queries for the environment check: the security products registered on the
// machine and the captions of its disk drives. Every failing step is written to "wmim.txt"
// and answered with false, which callers treat as an empty list.
//
// Every wait for the next object has an end (3000 ms), so a stuck provider cannot hold the
// check's thread. The Linux provider has no security-product source: those queries answer an
// empty list, and the log says so once.
class CWMIManager {
public:
    static CWMIManager& GetInstance();
    explicit CWMIManager(std::unique_ptr<qs::sys::WmiQuery> query);

    // Antivirus products of "ROOT/SecurityCenter2"; every product with a name is kept.
    bool GetAllSoftware(std::vector<SecurityProductRecord>& products);
    // The class of "ROOT/" + the namespace; a product whose name the list already holds is not
    // added again.
    bool GetAllSoftware2(std::wstring nameSpace, std::wstring className,
                         std::vector<SecurityProductRecord>& products);
    // Disk captions, lower-cased (letters A to Z).
    bool GetDiskDriveList(std::vector<std::wstring>& captions);

private:
    enum class Duplicates { Keep, Skip };
    bool QueryProducts(const char* function, const std::string& nameSpace, const std::string& query,
                       Duplicates duplicates, bool name_in_log,
                       std::vector<SecurityProductRecord>& products);
    bool Run(const char* function, const qs::sys::WmiRequest& request, bool name_in_log,
             qs::sys::WmiResult& result);

    std::unique_ptr<qs::sys::WmiQuery> query_;
    std::once_flag unsupported_logged_;
};
