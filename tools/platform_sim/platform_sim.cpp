/*
 * Serves the exam platform's services over HTTP, or HTTPS when both TLS files are given. The end
 * of each request path picks the endpoint. The request is put on record as it arrives, then
 * answered from the endpoint's fault, an override reply or the built-in good reply. Faults,
 * replies, records, page reports, signed forms and counters all sit behind mutex_, and changed_ is
 * notified on each change, which wakes waiting tests, held requests, stalls and paced reads. Start
 * must run before anything is served. Stop sets stopping_, wakes every waiter, stops the server
 * and joins the listener thread; the destructor calls it.
 */
#include "tools/platform_sim/platform_sim.h"

#include "foundation/ascii_case.h"
#include "tools/platform_sim/demo_exam_site.h"
#include "tools/platform_sim/fault_replies.h"
#include "tools/platform_sim/form_signature.h"
#include "tools/platform_sim/update_info_replies.h"
#include "tools/platform_sim/zip_listing.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace platform_sim {

namespace {

// A page report is a few short fields; anything larger is not one.
constexpr std::size_t kMaxPageCallbackBytes = 256 * 1024;
// Each request held by Unanswered, Stall or a slow read keeps one of these workers until it is
// answered.
constexpr std::size_t kWorkerThreads = 64;

struct EndpointInfo {
    Endpoint endpoint;
    const char* name;
    const char* path;
};

// The name is what the command line and the listing use. The path is matched against the end of a
// request path, not against the whole path.
constexpr EndpointInfo kEndpoints[] = {
    {Endpoint::SignOn, "signon", "/apis/login/userLogin4Uname.do"},
    {Endpoint::CloudToken, "cloudtoken", "/api/token/uservalid"},
    {Endpoint::CloudUpload, "cloudupload", "/upload"},
    {Endpoint::PageUpload, "pageupload", "/exam/uploadImage"},
    {Endpoint::LoginAddress, "loginaddress", "/cflogin/kskhdunit"},
    {Endpoint::MirrorManager, "mirrormanager", "/api/unitInfo"},
    {Endpoint::LogUpload, "logupload", "/qsdatas/api/examlog/upload"},
    {Endpoint::UpdateInfo, "updateinfo", "/apis/apk/apkInfos.jspx"},
    {Endpoint::CrashReport, "crashreport", "/crashfix/index.php/crashReport/uploadExternal"},
};

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The longest matching path wins: the log service's path ends with the
// cloud upload's "/upload".
std::optional<Endpoint> FindEndpoint(const std::string& path) {
    // Example: "/qsdatas/api/examlog/upload" ends with both "/upload" (7 characters) and the log
    // path (27 characters), so LogUpload wins. Because the comparison is strictly longer, the
    // earlier entry wins when two matches have the same length.
    std::optional<Endpoint> found;
    std::size_t found_length = 0;
    for (const auto& info : kEndpoints) {
        std::string tail = info.path;
        if (EndsWith(path, tail) && tail.size() > found_length) {
            found = info.endpoint;
            found_length = tail.size();
        }
    }
    return found;
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// The request log of the command-line simulator must not hand out the
// tokens that pass in query texts.
std::string RedactQuery(const std::string& query) {
    std::string out;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        std::string pair = query.substr(start, end - start);
        std::size_t eq = pair.find('=');
        std::string name = eq == std::string::npos ? pair : pair.substr(0, eq);
        if (!out.empty()) {
            out += '&';
        }
        if (AsciiLower(name).find("token") != std::string::npos && eq != std::string::npos) {
            out += name + "=***";
        } else {
            out += pair;
        }
        start = end + 1;
    }
    return out;
}

} // namespace

// Returns an empty string for an Endpoint that is not in kEndpoints, and EndpointPath does the
// same.
const char* EndpointName(Endpoint endpoint) {
    for (const auto& info : kEndpoints) {
        if (info.endpoint == endpoint) {
            return info.name;
        }
    }
    return "";
}

// resize pads each name to a 15-column field so the paths line up. A name longer than that would
// be cut off.
std::string ServiceListing() {
    std::string text = "platform_sim: the exam platform's services on loopback\n"
                       "service        path (matched at the end of the request path)\n";
    for (const auto& info : kEndpoints) {
        std::string name = info.name;
        name.resize(15, ' ');
        text += name + info.path + "\n";
    }
    text += "pages          /pages/... (files of --pages DIR)\n";
    return text;
}

const char* EndpointPath(Endpoint endpoint) {
    for (const auto& info : kEndpoints) {
        if (info.endpoint == endpoint) {
            return info.path;
        }
    }
    return "";
}

// The input is lowered and compared with the table's lower-case names, so the match ignores case.
// FaultFromName works the same way.
std::optional<Endpoint> EndpointFromName(const std::string& name) {
    for (const auto& info : kEndpoints) {
        if (AsciiLower(name) == info.name) {
            return info.endpoint;
        }
    }
    return std::nullopt;
}

std::optional<Fault> FaultFromName(const std::string& name) {
    static const std::pair<const char*, Fault> kFaults[] = {
        {"none", Fault::None},
        {"error", Fault::ErrorReply},
        {"garbage", Fault::Garbage},
        {"http500", Fault::Http500},
        {"stall", Fault::Stall},
        {"redirect", Fault::Redirect},
        {"wrongshape", Fault::WrongShape},
        {"huge", Fault::Huge},
        {"leaky", Fault::Leaky},
        {"unanswered", Fault::Unanswered},
        {"slowread", Fault::SlowRead},
    };
    for (const auto& [text, fault] : kFaults) {
        if (AsciiLower(name) == text) {
            return fault;
        }
    }
    return std::nullopt;
}

// Handle stores header names lower-cased, so the lookup lowers the name it is given. A missing
// header and an empty one both give "", and HasHeader tells them apart.
std::string RecordedRequest::Header(const std::string& name) const {
    auto it = headers.find(AsciiLower(name));
    return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::HasHeader(const std::string& name) const {
    return headers.count(AsciiLower(name)) > 0;
}

std::string RecordedRequest::Param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// Returns the first part with that name, or null. The pointer points into this record's parts and
// is valid only while the record lives unchanged.
const RecordedPart* RecordedRequest::Part(const std::string& name) const {
    for (const auto& part : parts) {
        if (part.name == name) {
            return &part;
        }
    }
    return nullptr;
}

PlatformSim::PlatformSim(Options options) : options_(std::move(options)) {}

PlatformSim::~PlatformSim() {
    Stop();
}

// Refuses a second Start while a server exists. TLS is used only when both the certificate file
// and the key file are set, the same rule BaseUrl follows for its scheme.
bool PlatformSim::Start() {
    if (server_) {
        return false;
    }
    if (!options_.tls_cert_file.empty() && !options_.tls_key_file.empty()) {
        auto tls = std::make_unique<httplib::SSLServer>(options_.tls_cert_file.c_str(),
                                                        options_.tls_key_file.c_str());
        if (!tls->is_valid()) {
            return false;
        }
        server_ = std::move(tls);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Requests held unanswered keep their worker: enough workers that a long outage holds
    // every upload of it and still takes in the next.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    {
        std::lock_guard lock(mutex_);
        // Cleared so that a server started again after a Stop does not find its waits ended at
        // once.
        stopping_ = false;
    }

    // A GET to the report list is answered here from the recorded page reports. Every other GET
    // goes to Handle with no parts.
    auto get = [this](const httplib::Request& request, httplib::Response& response) {
        if (request.path == kDemoCallbackListPath) {
            std::string list = "[";
            for (const auto& report : PageCallbacks()) {
                // A comma goes before every object except the first, which follows the lone "[".
                list += (list.size() > 1 ? ",{" : "{");
                list += "\"name\":\"" + JsonEscape(report.name) + "\",\"value\":\"" +
                        JsonEscape(report.value) + "\",\"page\":\"" + JsonEscape(report.page) +
                        "\"}";
            }
            list += "]";
            response.set_content(list, "application/json;charset=UTF-8");
            return;
        }
        Handle(request, response, {}, request.body.size());
    };
    // Uploads are read part by part so that the order of the parts on the
    // wire is kept; the parsed request carries the parts in name order only.
    auto post = [this](const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader) {
        // Posts to the two page paths are read whole, up to a cap, and handed to their own
        // handlers. Every other post is read as it arrives, optionally paced, and passed to
        // Handle.
        std::vector<RecordedPart> parts;
        std::size_t bytes = 0;
        if (request.path == kDemoCallbackPath || request.path == kDemoSignedFormPath) {
            std::string body;
            bool too_large = false;
            reader([&](const char* data, std::size_t length) {
                // Returning false stops the read. too_large makes the handler answer 413 and keeps
                // a partial body off the record.
                if (body.size() + length > kMaxPageCallbackBytes) {
                    too_large = true;
                    return false;
                }
                body.append(data, length);
                return true;
            });
            if (request.path == kDemoCallbackPath) {
                HandlePageCallback(response, body, too_large);
            } else {
                HandleSignedForm(response, body, too_large);
            }
            return;
        }
        // A service that reads slowly takes each piece only when the pace allows it.
        const std::optional<std::size_t> rate = SlowReadRate(request.path);
        const auto started = std::chrono::steady_clock::now();
        // Counts the bytes taken so far and, under SlowRead, blocks until they are due. It returns
        // false once stopping, which aborts the read and marks the body cut short.
        auto paced = [&](std::size_t length) {
            bytes += length;
            return !rate || PaceRead(started, bytes, *rate);
        };
        bool whole = true;
        if (request.is_multipart_form_data()) {
            whole = reader(
                [&](const httplib::MultipartFormData& header) {
                    // Each part header opens a new part, and the data that follows is appended to
                    // the last one opened.
                    parts.push_back({header.name, header.filename, header.content_type, {}, {}});
                    return true;
                },
                [&](const char* data, std::size_t length) {
                    if (!parts.empty()) {
                        parts.back().content.append(data, length);
                    }
                    return paced(length);
                });
        } else {
            whole = reader([&](const char*, std::size_t length) { return paced(length); });
        }
        // A read the reader did not finish (the client dropped, or pacing hit stopping_) reaches
        // Handle as CutShort.
        Handle(request, response, std::move(parts), bytes, whole ? Body::Whole : Body::CutShort);
    };
    server_->Get(".*", get);
    server_->Post(".*", post);
    if (!options_.pages_folder.empty()) {
        server_->set_mount_point("/pages", options_.pages_folder);
    }

    // The HTTP library's default lets a second server bind a port that one
    // already listens on, and requests then reach either: a busy port must be
    // an error. SO_REUSEADDR alone still allows a restart while old
    // connections linger.
    const int receive_buffer = options_.receive_buffer_bytes;
    // The receive buffer size is copied into the lambda so the socket hook does not read options_.
    server_->set_socket_options([receive_buffer](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        // Set on the listening socket, so that every connection it accepts has it from the
        // start (the window a client is offered is fixed at the handshake).
        if (receive_buffer > 0) {
            setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
        }
    });
    // With port 0 the system picks a free port and bind_to_any_port returns it. A failed
    // fixed-port bind becomes -1.
    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(options_.host);
    } else {
        port_ = server_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
    }
    // On failure server_ is dropped, so a later Start may try again.
    if (port_ <= 0) {
        server_.reset();
        return false;
    }
    // The mirror service hands out this server's own address unless SetCloudDomain gave another
    // before Start.
    if (cloud_domain_.empty()) {
        cloud_domain_ = BaseUrl();
    }
    // Set by the listener thread when listening ends, so the wait below also ends if listening
    // fails at once.
    listen_ended_ = false;
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        listen_ended_ = true;
    });
    // Requests may be sent as soon as the socket is bound (they wait in the
    // backlog), but a stop must not come before the accept loop runs: the
    // server would miss it and serve for ever.
    while (!server_->is_running() && !listen_ended_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Does nothing if Start never succeeded. Setting stopping_ and notifying first wakes the handlers
// held in stalls, paced reads and unanswered holds, so they return and the listener thread can
// finish before the join.
void PlatformSim::Stop() {
    if (!server_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    server_.reset();
}

std::string PlatformSim::BaseUrl() const {
    bool tls = !options_.tls_cert_file.empty() && !options_.tls_key_file.empty();
    return std::string(tls ? "https://" : "http://") + options_.host + ":" + std::to_string(port_);
}

std::string PlatformSim::Url(Endpoint endpoint) const {
    return BaseUrl() + EndpointPath(endpoint);
}

// Faults stay in effect until set again or until ClearReplies.
void PlatformSim::SetFault(Endpoint endpoint, Fault fault) {
    {
        std::lock_guard lock(mutex_);
        faults_[endpoint] = fault;
    }
    // Requests held unanswered are answered as the service now answers.
    changed_.notify_all();
}

// An override replaces the good reply only under the None, SlowRead and Stall faults. The other
// faults ignore it.
void PlatformSim::SetReply(Endpoint endpoint, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[endpoint] = std::move(reply);
}

// Faults are cleared too, so every endpoint goes back to answering as it should.
void PlatformSim::ClearReplies() {
    std::lock_guard lock(mutex_);
    replies_.clear();
    faults_.clear();
}

void PlatformSim::SetCloudDomain(std::string domain) {
    std::lock_guard lock(mutex_);
    cloud_domain_ = std::move(domain);
}

// With an empty base, redirects point back at this server. The request's full target, path and
// query, is always appended.
void PlatformSim::SetRedirect(int status, std::string target_base) {
    std::lock_guard lock(mutex_);
    redirect_status_ = status;
    redirect_base_ = std::move(target_base);
}

void PlatformSim::SetHugeReplyBytes(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    huge_reply_bytes_ = bytes;
}

// StallWait reads the stall under the same mutex, so a change applies to the next stall that
// starts.
void PlatformSim::SetStall(std::chrono::milliseconds stall) {
    std::lock_guard lock(mutex_);
    options_.stall = stall;
}

// Both overloads return copies, so callers can read them while requests keep arriving.
std::vector<RecordedRequest> PlatformSim::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> PlatformSim::Requests(Endpoint endpoint) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& request : requests_) {
        if (request.endpoint == endpoint) {
            out.push_back(request);
        }
    }
    return out;
}

void PlatformSim::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Counts requests on record, including ones still being held or stalled, because Handle records
// each request on arrival. Returns false on timeout. ClearRequests resets the count.
bool PlatformSim::WaitForRequests(Endpoint endpoint, std::size_t count,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(
                   std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) {
                       return r.endpoint == endpoint;
                   })) >= count;
    });
}

void PlatformSim::SetReadRate(std::size_t bytes_per_second) {
    std::lock_guard lock(mutex_);
    // Clamped to at least 1 so PaceRead never divides by zero.
    options_.read_bytes_per_second = std::max<std::size_t>(bytes_per_second, 1);
}

// The endpoint is looked up before taking the lock. Returns a rate only while the endpoint's fault
// is SlowRead.
std::optional<std::size_t> PlatformSim::SlowReadRate(const std::string& path) const {
    const std::optional<Endpoint> endpoint = FindEndpoint(path);
    std::lock_guard lock(mutex_);
    if (!endpoint) {
        return std::nullopt;
    }
    const auto fault = faults_.find(*endpoint);
    if (fault == faults_.end() || fault->second != Fault::SlowRead) {
        return std::nullopt;
    }
    return std::max<std::size_t>(options_.read_bytes_per_second, 1);
}

// Example: at 1000 bytes per second, 2500 bytes are due 2.5 s after the read started. The wait
// releases the mutex and ends early only when stopping_ is set, which makes the result false.
bool PlatformSim::PaceRead(std::chrono::steady_clock::time_point started, std::size_t bytes,
                           std::size_t bytes_per_second) {
    const auto due =
        started + std::chrono::microseconds(static_cast<std::int64_t>(
                      static_cast<double>(bytes) * 1e6 / static_cast<double>(bytes_per_second)));
    std::unique_lock lock(mutex_);
    return !changed_.wait_until(lock, due, [this] { return stopping_; });
}

// True after the full stall, false when Stop comes first.
bool PlatformSim::StallWait() {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, options_.stall, [this] { return stopping_; });
}

// Wakes on every notify and rechecks the endpoint's fault. It returns when the fault is no longer
// Unanswered (a removed fault counts as None), or returns nullopt when stopping.
std::optional<Fault> PlatformSim::HoldUnanswered(Endpoint endpoint) {
    std::unique_lock lock(mutex_);
    std::optional<Fault> now;
    changed_.wait(lock, [&] {
        const auto f = faults_.find(endpoint);
        if (f == faults_.end() || f->second != Fault::Unanswered) {
            now = f == faults_.end() ? Fault::None : f->second;
        }
        return stopping_ || now.has_value();
    });
    return stopping_ ? std::nullopt : now;
}

// A good report must have a non-empty name; its value may be empty, and "page" defaults to empty.
// It is answered 204, recorded and announced to waiters.
void PlatformSim::HandlePageCallback(httplib::Response& response, const std::string& body,
                                     bool too_large) {
    // The page sends its report as a form ("name", "value", "page"); anything else is refused
    // and left off the record, so a test never asserts on a half-read report.
    httplib::Params fields;
    if (!too_large) {
        httplib::detail::parse_query_text(body, fields);
    }
    auto field = [&](const char* name) -> std::optional<std::string> {
        auto found = fields.find(name);
        if (found == fields.end()) {
            return std::nullopt;
        }
        return found->second;
    };
    const auto name = field("name");
    const auto value = field("value");
    if (too_large || !name || name->empty() || !value) {
        response.status = too_large ? 413 : 400;
        response.set_content(R"({"result":false,"msg":"not a page report"})",
                             "application/json;charset=UTF-8");
        return;
    }
    PageCallback report{*name, *value, field("page").value_or(std::string())};
    if (options_.log_requests) {
        std::cout << "page " << report.page << " received " << report.name << ": " << report.value
                  << std::endl;
    }
    {
        std::lock_guard lock(mutex_);
        page_callbacks_.push_back(std::move(report));
    }
    changed_.notify_all();
    response.status = 204;
}

// A form needs a "data" field (which may be empty) and a non-empty signToken. It is recorded and
// answered 200 whether or not it verifies, and it never verifies when no key file is configured.
void PlatformSim::HandleSignedForm(httplib::Response& response, const std::string& body,
                                   bool too_large) {
    httplib::Params fields;
    if (!too_large) {
        httplib::detail::parse_query_text(body, fields);
    }
    auto field = [&](const char* name) -> std::string {
        auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    };
    SignedForm form{field("data"), field("typeFlag"), field("signToken"), false};
    if (too_large || fields.count("data") == 0 || form.sign_token.empty()) {
        response.status = too_large ? 413 : 400;
        response.set_content(R"({"result":false,"msg":"not a signed form"})",
                             "application/json;charset=UTF-8");
        return;
    }
    form.verified = !options_.form_key_file.empty() &&
                    VerifyFormSignature(options_.form_key_file, form.data, form.sign_token);
    // Copied before the form is moved into the list.
    const bool verified = form.verified;
    {
        std::lock_guard lock(mutex_);
        signed_forms_.push_back(std::move(form));
    }
    changed_.notify_all();
    response.set_content(verified ? R"({"result":true,"msg":"签名验证通过"})"
                                  : R"({"result":false,"msg":"签名验证失败"})",
                         "application/json;charset=UTF-8");
}

std::vector<SignedForm> PlatformSim::SignedForms() const {
    std::lock_guard lock(mutex_);
    return signed_forms_;
}

std::vector<PageCallback> PlatformSim::PageCallbacks() const {
    std::lock_guard lock(mutex_);
    return page_callbacks_;
}

// Also finds a report that arrived before the call. It returns the first report with that name, or
// nullopt on timeout.
std::optional<PageCallback>
PlatformSim::WaitForPageCallback(const std::string& name, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<PageCallback> found;
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& report : page_callbacks_) {
            if (report.name == name) {
                found = report;
                return true;
            }
        }
        return false;
    });
    return found;
}

void PlatformSim::ClearPageCallbacks() {
    std::lock_guard lock(mutex_);
    page_callbacks_.clear();
}

// Records the request, then picks the answer: a body cut short comes first, then the root listing,
// then the demo pages, then the endpoint's fault. The status is written back into the record last.
void PlatformSim::Handle(const httplib::Request& request, httplib::Response& response,
                         std::vector<RecordedPart> parts, std::size_t body_bytes, Body body) {
    RecordedRequest record;
    record.endpoint = FindEndpoint(request.path);
    record.method = request.method;
    record.path = request.path;
    // The query is taken from the raw target, so it is logged as it was sent.
    auto question = request.target.find('?');
    if (question != std::string::npos) {
        record.query = request.target.substr(question + 1);
    }
    for (const auto& [name, value] : request.params) {
        record.params.emplace(name, value);
    }
    for (const auto& [name, value] : request.headers) {
        record.headers.emplace(AsciiLower(name), value);
    }
    record.parts = std::move(parts);
    record.body_bytes = body_bytes;
    // The log service unpacks the package it receives, so tests can see
    // exactly which files the client packed.
    if (record.endpoint == Endpoint::LogUpload || record.endpoint == Endpoint::CrashReport) {
        for (auto& part : record.parts) {
            if (!part.filename.empty()) {
                part.zip_entries = UnpackZip(part.content);
            }
        }
    }

    // The request is on record as soon as it arrives, so tests can wait for a
    // request that is being stalled; its status follows with the answer.
    Fault fault = Fault::None;
    std::optional<Reply> override_reply;
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        // The index lets the status be filled in after the answer. The size check below skips the
        // write if the list has shrunk in the meantime.
        index = requests_.size();
        requests_.push_back(record);
        if (record.endpoint) {
            auto f = faults_.find(*record.endpoint);
            if (f != faults_.end()) {
                fault = f->second;
            }
            auto r = replies_.find(*record.endpoint);
            if (r != replies_.end()) {
                override_reply = r->second;
            }
        }
    }
    changed_.notify_all();

    // A request whose body did not arrive whole (the client gave up, or we stop) is not taken:
    // nothing is stored, whatever the service's fault.
    const bool cut_short = body == Body::CutShort;
    if (record.endpoint && fault == Fault::Unanswered && !cut_short) {
        // Held without a word; once switched back, answered as the service now answers.
        const std::optional<Fault> now = HoldUnanswered(*record.endpoint);
        // nullopt means the server is stopping, so Unanswered stays and the switch below answers
        // 503.
        fault = now ? *now : Fault::Unanswered;
    }

    Reply reply;
    if (cut_short) {
        reply = {400, R"({"result":false,"msg":"request body cut short"})"};
    } else if (!record.endpoint && request.method == "GET" && request.path == "/") {
        // Someone finding their way: the root names what is served.
        reply = {200, ServiceListing(), "text/plain;charset=UTF-8"};
    } else if (!record.endpoint) {
        if (auto page = DemoExamPage(request.path); page) {
            reply = {200, page->body, page->content_type, page->headers};
        } else {
            reply = {404, R"({"result":false,"msg":"no such service"})"};
        }
    } else {
        switch (fault) {
        case Fault::None:
        case Fault::SlowRead: // read slowly, answered as it should be
            reply = override_reply ? *override_reply : GoodReply(*record.endpoint, request);
            break;
        case Fault::ErrorReply:
            reply = ErrorReply(*record.endpoint);
            break;
        case Fault::Garbage:
            reply = {200, "<html><body>upstream gateway says hello {{{", "text/html"};
            break;
        case Fault::Http500:
            reply = {500, "Internal Server Error", "text/plain"};
            break;
        case Fault::Unanswered:
            // Only when the server stops while the request is held.
            reply = {503, "stopping", "text/plain"};
            break;
        case Fault::Stall:
            if (!StallWait()) {
                reply = {503, "stopping", "text/plain"};
            } else {
                reply = override_reply ? *override_reply : GoodReply(*record.endpoint, request);
            }
            break;
        // The lock guards redirect_base_ and redirect_status_ against a SetRedirect running at the
        // same time.
        case Fault::Redirect: {
            std::lock_guard lock(mutex_);
            const std::string base = redirect_base_.empty() ? BaseUrl() : redirect_base_;
            reply = {redirect_status_, "", "text/plain", {{"Location", base + request.target}}};
            break;
        }
        case Fault::WrongShape:
            reply = WrongShapeReply(*record.endpoint);
            break;
        case Fault::Leaky:
            reply = LeakyReply();
            break;
        // Sends the body in chunks of up to 64 KiB. For example, 150000 bytes go out as 65536,
        // 65536 and 18928 bytes, and a total of 0 ends at once with an empty body.
        case Fault::Huge: {
            std::size_t total = 0;
            {
                std::lock_guard lock(mutex_);
                total = huge_reply_bytes_;
            }
            reply = {200, "", "application/json;charset=UTF-8"};
            response.set_chunked_content_provider(
                reply.content_type, [total](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= total) {
                        sink.done();
                        return true;
                    }
                    const std::string piece =
                        HugeBodyPiece(offset, std::min<std::size_t>(64 * 1024, total - offset));
                    return sink.write(piece.data(), piece.size());
                });
            break;
        }
        }
    }
    // A streamed reply must not get set_content, which would replace the chunked provider.
    const bool streamed = record.endpoint && fault == Fault::Huge && !cut_short;

    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        response.set_header(name, value);
    }
    // A 204 with an empty body gets no content. Any other status gets its body set, even an empty
    // one.
    if (!streamed && (!reply.body.empty() || reply.status != 204)) {
        response.set_content(reply.body, reply.content_type.c_str());
    }
    record.status = reply.status;

    if (options_.log_requests) {
        std::string line = record.method + " " + record.path;
        if (!record.query.empty()) {
            line += '?';
            line += RedactQuery(record.query);
        }
        line += " -> " + std::to_string(reply.status);
        if (record.endpoint) {
            line += std::string(" [") + EndpointName(*record.endpoint) + "]";
        }
        for (const auto& part : record.parts) {
            line += " part:" + part.name;
            if (!part.filename.empty()) {
                line +=
                    "(" + part.filename + ", " + std::to_string(part.content.size()) + " bytes)";
            }
        }
        std::cout << line << std::endl;
    }

    {
        std::lock_guard lock(mutex_);
        // Writes the status into the stored copy; the local record only serves the log line above.
        if (index < requests_.size()) {
            requests_[index].status = reply.status;
        }
    }
    changed_.notify_all();
}

// CloudUpload and PageUpload share one counter, so their object ids keep rising across both
// services. LoginAddress points at this server's /exam/login and carries the request's fid along.
// MirrorManager hands out cloud_domain_.
Reply PlatformSim::GoodReply(Endpoint endpoint, const httplib::Request& request) const {
    switch (endpoint) {
    case Endpoint::SignOn:
        return {200,
                R"({"result":1,"errorMsg":"","msg":{"puid":12345,"name":"张三",)"
                R"("accountInfo":{"imAccount":{"uid":"qs_12345","password":"im-pass-12345"}}}})",
                "application/json;charset=UTF-8",
                {{"Set-Cookie", "QS_SIGNON=sig-777; Path=/; HttpOnly"}}};
    case Endpoint::CloudToken:
        return {200, R"({"result":true,"msg":"","_token":"tok-5f2c9a"})"};
    case Endpoint::CloudUpload: {
        std::lock_guard lock(mutex_);
        return {200, R"({"result":true,"msg":"","objectId":"obj-)" +
                         std::to_string(next_object_id_++) + "\"}"};
    }
    case Endpoint::PageUpload: {
        std::lock_guard lock(mutex_);
        return {200, R"({"result":true,"msg":"","data":{"objectId":"page-obj-)" +
                         std::to_string(next_object_id_++) + "\"}}"};
    }
    case Endpoint::LoginAddress:
        return {200,
                R"({"status":true,"mes":"","msg":")" +
                    JsonEscape(BaseUrl() + "/exam/login?fid=" + request.get_param_value("fid")) +
                    "\"}"};
    case Endpoint::MirrorManager: {
        std::lock_guard lock(mutex_);
        return {200, R"({"result":true,"msg":"","data":{"cloudDomain":")" +
                         JsonEscape(cloud_domain_) + "\"}}"};
    }
    case Endpoint::LogUpload:
        return {200, R"({"re":"1","msg":"上传成功"})"};
    case Endpoint::UpdateInfo:
        return UpdateInfoReply(UpdateInfoVariant::Full, BaseUrl());
    case Endpoint::CrashReport:
        return {200, R"({"result":true})"};
    }
    return {404, "{}"};
}

// Each service reports failure with status 200 and a failure value in its own field, as its good
// reply would use.
Reply PlatformSim::ErrorReply(Endpoint endpoint) const {
    switch (endpoint) {
    case Endpoint::SignOn:
        return {200, R"({"result":0,"errorMsg":"用户未登录"})"};
    case Endpoint::CloudToken:
    case Endpoint::CloudUpload:
    case Endpoint::PageUpload:
    case Endpoint::MirrorManager:
        return {200, R"({"result":false,"msg":"服务暂不可用"})"};
    case Endpoint::LoginAddress:
        return {200, R"({"status":false,"mes":"单位不存在"})"};
    case Endpoint::LogUpload:
        return {200, R"({"re":"0","msg":"签名错误"})"};
    case Endpoint::UpdateInfo:
        return {200, R"({"result":0,"mes":"no record"})"};
    case Endpoint::CrashReport:
        return {200, R"({"result":false})"};
    }
    return {200, "{}"};
}

} // namespace platform_sim
