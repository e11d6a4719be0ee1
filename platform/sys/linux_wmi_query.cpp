/*
 * Answers a small set of WMI-style queries on Linux from sysfs, and supplies a scripted WmiQuery
 * that returns preset results. The Linux query uppercases the namespace and reports the
 * security-center namespaces as unsupported. Any namespace other than ROOT/CIMV2 fails at the
 * connect step, and a query that doesn't name Win32_DiskDrive fails at the query step. Disk rows
 * come from block devices under the sysfs root that expose a hardware model. Both classes report
 * an unknown namespace with the same status, so callers see one failure shape from either.
 */
#include "platform/sys/wmi_query.h"

#include "platform/text/ascii_case.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace qs::sys {
namespace {

constexpr int kStatusInvalidNamespace = -2147217394; // WBEM_E_INVALID_NAMESPACE
constexpr int kStatusInvalidClass = -2147217392;     // WBEM_E_INVALID_CLASS

// Trims leading and trailing blanks, tabs, CR and LF from the first line, so "  ABC 1 \r" gives
// "ABC 1". An unreadable or all-blank file gives an empty string.
std::string ReadAttribute(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::wstring Widen(const std::string& text) {
    // sysfs attributes are ASCII; anything else is kept byte for byte.
    return std::wstring(text.begin(), text.end());
}

class LinuxWmiQuery final : public WmiQuery {
public:
    explicit LinuxWmiQuery(std::string sysfs_root) : sysfs_root_(std::move(sysfs_root)) {}

    WmiResult Run(const WmiRequest& request) override {
        WmiResult result;
        const std::string name_space = AsciiUpper(request.name_space);
        if (name_space == "ROOT/SECURITYCENTER2" || name_space == "ROOT/SECURITYCENTER") {
            result.unsupported = true;
            return result;
        }
        if (name_space != "ROOT/CIMV2") {
            result.failed_step = WmiStep::Connect;
            result.status = kStatusInvalidNamespace;
            return result;
        }
        // Any query text containing the class name passes, whatever columns or conditions it
        // names; the rows returned don't depend on the query.
        if (AsciiUpper(request.query).find("WIN32_DISKDRIVE") == std::string::npos) {
            result.failed_step = WmiStep::ExecQuery;
            result.status = kStatusInvalidClass;
            return result;
        }
        result.rows = DiskDrives();
        return result;
    }

private:
    // A missing block directory sets ec and gives no rows instead of throwing. The paths are
    // sorted so rows come in device-name order.
    std::vector<WmiRow> DiskDrives() const {
        std::vector<std::filesystem::path> devices;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(sysfs_root_) / "block", ec)) {
            devices.push_back(entry.path());
        }
        std::sort(devices.begin(), devices.end());
        std::vector<WmiRow> rows;
        for (const auto& device : devices) {
            const std::string model = ReadAttribute(device / "device" / "model");
            if (model.empty()) {
                continue; // loop, RAM and device-mapper disks have no hardware behind them
            }
            const std::string vendor = ReadAttribute(device / "device" / "vendor");
            WmiRow row;
            // Vendor "V" and model "M" give Caption "V M". Without a vendor, Caption is the model
            // alone and Manufacturer is left out.
            row["Caption"] = Widen(vendor.empty() ? model : vendor + " " + model);
            row["Model"] = Widen(model);
            if (!vendor.empty()) {
                row["Manufacturer"] = Widen(vendor);
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::string sysfs_root_;
};

} // namespace

std::unique_ptr<WmiQuery> MakeLinuxWmiQuery(const std::string& sysfs_root) {
    return std::make_unique<LinuxWmiQuery>(sysfs_root);
}

// A later answer for the same namespace and query replaces the earlier one.
void ScriptedWmiQuery::Answer(const std::string& name_space, const std::string& query,
                              WmiResult result) {
    answers_[{name_space, query}] = std::move(result);
}

// Every request is recorded, matched or not. The lookup is exact and case-sensitive, and an
// unscripted pair fails like an unknown namespace.
WmiResult ScriptedWmiQuery::Run(const WmiRequest& request) {
    requests_.push_back(request);
    const auto found = answers_.find({request.name_space, request.query});
    if (found == answers_.end()) {
        WmiResult result;
        result.failed_step = WmiStep::Connect;
        result.status = kStatusInvalidNamespace;
        return result;
    }
    return found->second;
}

} // namespace qs::sys
