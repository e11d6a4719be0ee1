// Runs page results into an exam page at a high rate for a while and samples the resident
// memory of the page processes, to tell whether running results in a page makes its process
// grow. The page keeps only its last 20 result lines, names each result in its title and
// reports it back to the server, as the platform's pages do.
//
// Under a display (xvfb-run): page_result_soak [--minutes N] [--period-ms N] [--sample-s N]
//                                              [--no-report] [--frame] [--same-result]
//                                              [--empty | --idle] [--no-title] [--no-lines]
//                                              [--page-calls]
// --no-title and --no-lines leave out the page's title change and its list of lines;
// --page-calls has the page call the bridge once per period as well (the page process's side
// of a call: the caller's origin, the message to the browser side);
// --frame runs the results in an embedded frame of the exam site instead of the main frame;
// --same-result sends one result text over and over instead of a new one each time; --empty
// sends a script that does nothing in the page (the delivery alone); --idle sends nothing, for
// the page process's own growth over the same time.
// It prints one line per sample ("seconds kilobytes" of every page process summed) and, at the
// end, the growth per hour fitted over the samples after the first two minutes.

#include "browser/browser_client.h"
#include "browser/cef_browser_app.h"
#include "platform/cef/webkit_engine.h"

#include <gtk/gtk.h>
#include <httplib.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* kPage = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"><title>exam</title>
<script>
var report = REPORT;
function show(key, value) {
  var text = (typeof value === 'string') ? value : JSON.stringify(value);
  var list = document.getElementById('results');
  var line = document.createElement('li');
  line.textContent = key + ': ' + text;
  if (LINES) {
    list.appendChild(line);
    while (list.children.length > 20) { list.removeChild(list.firstChild); }
  }
  if (TITLE) { document.title = key + ':' + text; }
  if (report) {
    var form = new URLSearchParams();
    form.append('name', key);
    form.append('value', text);
    fetch('/callback', {method: 'POST', body: form}).catch(function () {});
  }
}
window.CLIENT_SNAP_SHOT = function (result) { show('CLIENT_SNAP_SHOT', result); };
var callPeriod = CALLS;
if (callPeriod > 0) {
  var call = 0;
  setInterval(function () { cef.GetCourseData(JSON.stringify({courseId: ++call})); }, callPeriod);
}
window.addEventListener('load', function () {
  if (!IN_FRAME) { cef.ScreenAndCapture(JSON.stringify({enable: 1, internalTime: 5000})); }
});
</script></head><body><ol id="results"></ol>FRAME</body></html>)HTML";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The resident kilobytes of every page process that this process started.
long PageProcessesRssKb() {
    long total = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream status(entry.path() / "status");
        std::string line;
        std::string name;
        std::string parent;
        long rss = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) {
                name = line.substr(line.find_first_not_of(" \t", 5));
            } else if (line.rfind("PPid:", 0) == 0) {
                parent = line.substr(line.find_first_not_of(" \t", 5));
            } else if (line.rfind("VmRSS:", 0) == 0) {
                rss = std::atol(line.c_str() + 6);
            }
        }
        if (parent == self && name.rfind("WebKitWebProces", 0) == 0) {
            total += rss;
        }
    }
    return total;
}

void Pump(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class Delegate : public CBrowserClientDelegate {
public:
    void OnBrowserCreated(int, int browser_id) override { browser = browser_id; }
    void OnScreenAndCapture(int, std::string) override { asked = true; }
    int browser = 0;
    bool asked = false;
};

} // namespace

int main(int argc, char** argv) {
    double minutes = 12;
    int period_ms = 50;
    int sample_s = 30;
    bool report = true;
    bool in_frame = false;
    bool same_result = false;
    bool empty = false;
    bool idle = false;
    bool title = true;
    bool lines = true;
    bool page_calls = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--minutes" && i + 1 < argc) {
            minutes = std::atof(argv[++i]);
        } else if (argument == "--period-ms" && i + 1 < argc) {
            period_ms = std::atoi(argv[++i]);
        } else if (argument == "--sample-s" && i + 1 < argc) {
            sample_s = std::atoi(argv[++i]);
        } else if (argument == "--no-report") {
            report = false;
        } else if (argument == "--frame") {
            in_frame = true;
        } else if (argument == "--same-result") {
            same_result = true;
        } else if (argument == "--empty") {
            empty = true;
        } else if (argument == "--idle") {
            idle = true;
        } else if (argument == "--no-title") {
            title = false;
        } else if (argument == "--no-lines") {
            lines = false;
        } else if (argument == "--page-calls") {
            page_calls = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argument.c_str());
            return 2;
        }
    }
    char folder[] = "/tmp/qs_page_soak_XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    setenv("QSEXAM_DATA_DIR", folder, 1);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "needs a display\n");
        return 1;
    }

    httplib::Server server;
    std::atomic<long> reports{0};
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string page = Replace(Replace(Replace(kPage, "TITLE", title ? "true" : "false"),
                                             "LINES", lines ? "true" : "false"),
                                     "CALLS", page_calls ? std::to_string(period_ms) : "0");
    // The page that calls the bridge on load is the one the results go to.
    std::string outer = Replace(Replace(page, "REPORT", report ? "true" : "false"), "IN_FRAME",
                                in_frame ? "true" : "false");
    std::string inner =
        Replace(Replace(page, "REPORT", report ? "true" : "false"), "IN_FRAME", "true");
    inner = Replace(inner, "FRAME", "<script>cef.ScreenAndCapture('{}');</script>");
    outer = Replace(outer, "FRAME", in_frame ? "<iframe src=\"/inner\"></iframe>" : "");
    server.Get("/exam", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(outer, "text/html; charset=utf-8");
    });
    server.Get("/inner", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(inner, "text/html; charset=utf-8");
    });
    server.Post("/callback", [&](const httplib::Request&, httplib::Response& response) {
        ++reports;
        response.set_content("ok", "text/plain");
    });
    std::thread serving([&] { server.listen_after_bind(); });

    CefInstallEngine(CefCreateWebKitEngine());
    CefSettings settings;
    settings.web_extension_dir =
        (std::filesystem::path(argv[0]).parent_path() / "web-extensions").string();
    const char* engine_argv[] = {"QSExam"};
    if (!CefInitialize(1, engine_argv, settings, std::make_shared<CCefBrowserApp>())) {
        return 1;
    }
    GtkWidget* window = gtk_offscreen_window_new();
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    gtk_widget_set_size_request(window, 800, 600);
    gtk_widget_show_all(window);
    Delegate delegate;
    auto client = std::make_shared<CBrowserClient>();
    client->SetDelegate(&delegate);
    client->SetBridgeOrigins({origin});
    BrowserInfo info;
    info.tab_id = 333334;
    info.address = L"exam";
    info.rect = {0, 0, 800, 600};
    client->AddPendingBrowser(info);
    CefWindowInfo window_info;
    window_info.parent = fixed;
    window_info.bounds = {0, 0, 800, 600};
    CefCreateBrowser(window_info, client, origin + "/exam", CefBrowserSettings{});
    const auto load_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!delegate.asked && std::chrono::steady_clock::now() < load_deadline) {
        Pump(std::chrono::milliseconds(50));
    }
    if (!delegate.asked) {
        std::fprintf(stderr, "the page never asked for results\n");
        server.stop();
        serving.join();
        return 1;
    }

    std::printf("# %s results every %d ms for %.1f minutes, %s, reports %s, title %s, lines %s, "
                "page calls %s\n",
                idle ? "no" : (empty ? "empty" : (same_result ? "equal" : "distinct")), period_ms,
                minutes, in_frame ? "in a frame" : "in the main frame", report ? "on" : "off",
                title ? "on" : "off", lines ? "on" : "off", page_calls ? "on" : "off");
    std::vector<std::pair<double, long>> samples;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(static_cast<long>(minutes * 60000));
    auto next_sample = start;
    long sent = 0;
    while (std::chrono::steady_clock::now() < end) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_sample) {
            const double seconds = std::chrono::duration<double>(now - start).count();
            const long rss = PageProcessesRssKb();
            samples.emplace_back(seconds, rss);
            std::printf("%8.0f %8ld  (results %ld, reports %ld)\n", seconds, rss, sent,
                        reports.load());
            std::fflush(stdout);
            next_sample += std::chrono::seconds(sample_s);
        }
        if (!idle) {
            ++sent;
            const long number = same_result ? 1 : sent;
            const std::string script = empty ? std::string("0")
                                             : "CLIENT_SNAP_SHOT({\"code\":1,\"objectId\":\"obj-" +
                                                   std::to_string(number) +
                                                   "\",\"time\":" + std::to_string(number) + "})";
            // The frame that asked, as the exam window sends the page's results.
            client->ExecuteJavaScriptInFrame(
                client->GetBridgeCaller(delegate.browser, "ScreenAndCapture"), script);
        }
        Pump(std::chrono::milliseconds(period_ms));
    }
    // Least-squares growth over the samples after the first two minutes (start-up settles).
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [seconds, rss] : samples) {
        if (seconds < 120) {
            continue;
        }
        n += 1;
        sx += seconds;
        sy += static_cast<double>(rss);
        sxx += seconds * seconds;
        sxy += seconds * static_cast<double>(rss);
    }
    if (n >= 2 && n * sxx - sx * sx > 0) {
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx); // kB per second
        std::printf("# growth %.1f MB per hour over %.0f samples, %ld results\n",
                    slope * 3600 / 1024, n, sent);
    }
    client->SetCloseMode(CBrowserClient::kCloseAll);
    client->CloseAllBrowsers(true);
    Pump(std::chrono::milliseconds(200));
    gtk_widget_destroy(window);
    CefShutdown();
    server.stop();
    serving.join();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return 0;
}
