#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qs::sys {

// The steps of a management query, in the order they run. A failed query names the step that
// failed, so the caller can write the line that belongs to it.
enum class WmiStep {
    None, // the query ran
    Security,
    Locator,
    Connect,
    ProxySecurity,
    ExecQuery,
};

struct WmiRequest {
    std::string name_space; // "ROOT/CIMV2"
    std::string query;      // "select * from  Win32_DiskDrive"
    std::vector<std::string> properties;
    // How long to wait for each next object; 0 is not allowed (every wait has an end).
    int per_object_timeout_ms = 3000;
};

// One object of the answer: the requested properties that are texts. A property that the
// object lacks, or that is not a text, is not in the map.
using WmiRow = std::map<std::string, std::wstring>;

struct WmiResult {
    WmiStep failed_step = WmiStep::None;
    int status = 0;           // the failing step's status, 0 on success
    std::vector<WmiRow> rows; // the objects read before the end or the time-out
    // The provider has no such source on this system: the answer is empty, not failed.
    bool unsupported = false;
    // The wait for the next object ran out; the rows read before it are kept.
    bool timed_out = false;
};

// Runs management queries. The Linux provider answers the disk-drive class from sysfs and has
// no security-product source; tests script rows, failures and time-outs.
class WmiQuery {
public:
    virtual ~WmiQuery() = default;
    virtual WmiResult Run(const WmiRequest& request) = 0;
};

// Disk drives from <sysfs_root>/block/*/device/{vendor,model}: one object per block device
// that has a model, its "Caption" the vendor and the model joined by a blank (as "ATA VBOX
// HARDDISK"); "Model" and "Manufacturer" are given too. Security Center namespaces answer an
// empty, unsupported result; any other namespace fails at the connect step.
std::unique_ptr<WmiQuery> MakeLinuxWmiQuery(const std::string& sysfs_root = "/sys");

// A scripted provider for tests: each request's namespace and query pick a prepared answer
// (an unknown pair fails at the connect step); every request is recorded.
class ScriptedWmiQuery final : public WmiQuery {
public:
    void Answer(const std::string& name_space, const std::string& query, WmiResult result);
    WmiResult Run(const WmiRequest& request) override;
    const std::vector<WmiRequest>& Requests() const { return requests_; }

private:
    std::map<std::pair<std::string, std::string>, WmiResult> answers_;
    std::vector<WmiRequest> requests_;
};

} // namespace qs::sys
