#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace qs::net_sys {

// The per-interface DNS settings that the DNS repair changes and puts back. An interface's
// "NameServer" holds its own fixed servers ("a,b"); an empty or missing value means the
// interface takes its servers automatically.
class DnsSettingsStore {
public:
    virtual ~DnsSettingsStore() = default;

    // Opens the interface's settings for a change; false with the reason when they cannot be
    // changed (the caller then changes nothing for that interface).
    virtual bool OpenInterface(const std::string& interface_id, std::string& error) = 0;

    // The interface's own servers, empty when it takes them automatically.
    virtual bool ReadNameServer(const std::string& interface_id, std::string& servers,
                                std::string& error) const = 0;

    virtual bool WriteNameServer(const std::string& interface_id, const std::string& servers,
                                 std::string& error) = 0;

    // Tells the system that an interface's settings changed; false when it could not be told.
    virtual bool NotifyInterfaceChange(const std::string& interface_id) = 0;

    // Empties the resolver's cache; false when the system offers no way to do it.
    virtual bool FlushResolverCache() = 0;
};

// Whether a text can name an interface in the store: 1 to 64 characters of letters, digits
// and "._-:@{}" (Linux interface names and braced GUID texts both fit).
bool IsValidInterfaceId(const std::string& interface_id);

// Whether a text is empty or a comma-separated list of dotted-quad IPv4 addresses.
bool IsValidServerList(const std::string& servers);

// The store kept as a small text file in the data folder:
//
//   [eth0]
//   NameServer=9.9.9.9,1.1.1.1
//
// It never touches the system resolver configuration. A file that does not parse is left as
// it is and every operation on it fails with the line at fault, so nothing is lost by
// rewriting a file we do not understand. Writes replace the file atomically.
class FileDnsSettingsStore final : public DnsSettingsStore {
public:
    explicit FileDnsSettingsStore(std::filesystem::path file);

    bool OpenInterface(const std::string& interface_id, std::string& error) override;
    bool ReadNameServer(const std::string& interface_id, std::string& servers,
                        std::string& error) const override;
    bool WriteNameServer(const std::string& interface_id, const std::string& servers,
                         std::string& error) override;
    bool NotifyInterfaceChange(const std::string& interface_id) override;
    bool FlushResolverCache() override;

    const std::filesystem::path& file() const { return file_; }
    // How often the system was told of a change and the cache emptied; Linux has no per-
    // interface notice for a file of our own, so these are only counted.
    int notify_count() const { return notify_count_; }
    int flush_count() const { return flush_count_; }

private:
    using Settings = std::map<std::string, std::string>;
    bool Load(Settings& settings, std::string& error) const;
    bool Save(const Settings& settings, std::string& error) const;

    std::filesystem::path file_;
    int notify_count_ = 0;
    int flush_count_ = 0;
};

} // namespace qs::net_sys
