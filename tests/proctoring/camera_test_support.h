/*
 * Test helpers for the camera tests. A folder set points the device lookups at empty trees through
 * environment variables. Clips are generated for file cameras, and brightness probes tell a
 * mirrored frame. Two loopback TCP servers feed raw Y4M video: StallingStreamServer sends one
 * burst of frames and then keeps the connection silent, so a reader sees frames stop while the
 * stream stays open. CuttableStreamServer streams at 25 frames a second until cut. Each server
 * binds port 0, reads back the port the kernel assigned, and joins its thread in its destructor.
 */
#pragma once

#include "tests/platform/camera/fake_device_tree.h"
#include "tests/proctoring/test_folders.h"
#include "tests/support/test_images.h"
#include "tests/support/test_media.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The test folders with the settings and file cameras the camera tests need.
class CameraTestFolders : public TestFolders {
public:
    // These variables are process-wide, so two instances alive at once share them, and the first
    // destructor unsets them for both.
    CameraTestFolders() {
        // An empty device tree: no V4L2 node is seen, whatever this machine has.
        ::setenv("QSEXAM_SYSFS_ROOT", (Root() / "empty-sys").c_str(), 1);
        ::setenv("QSEXAM_DEV_ROOT", (Root() / "empty-dev").c_str(), 1);
        ::unsetenv("QSEXAM_FAKE_CAMERAS");
    }
    ~CameraTestFolders() {
        ::unsetenv("QSEXAM_SYSFS_ROOT");
        ::unsetenv("QSEXAM_DEV_ROOT");
        ::unsetenv("QSEXAM_FAKE_CAMERAS");
    }

    void WriteConfig(const std::string& text) const { WriteProgramFile("config.ini", text); }

    // Static because it only sets the process environment; the list stays in force until this
    // folder set's destructor unsets it.
    static void SetCameras(const std::string& list) {
        ::setenv("QSEXAM_FAKE_CAMERAS", list.c_str(), 1);
    }

    // A clip whose left edge carries a white bar, so a mirrored frame shows it on the right.
    std::filesystem::path MarkedClip(const std::string& name, const std::string& size) const {
        // The bar's width of iw/8 matches the strip LeftBrightness and RightBrightness measure,
        // and the lossless ffv1 codec keeps its edge exact.
        return MakeTestMedia(Root() / name,
                             "color=c=black:s=" + size +
                                 ":r=25:d=1,drawbox=x=0:y=0:w=iw/8:h=ih:color=white:t=fill",
                             "-c:v ffv1");
    }
    std::filesystem::path TestSourceClip(const std::string& name) const {
        return MakeTestMedia(Root() / name, "testsrc=size=320x240:rate=25", "-frames:v 25");
    }
};

// Mean brightness of the leftmost and rightmost eighth of a frame.
inline double LeftBrightness(const cv::Mat& frame) {
    // Only channel 0 is averaged; a white bar on black is bright in every channel, so one is
    // enough. At 160 columns the strip is 20 pixels wide.
    return cv::mean(frame(cv::Rect(0, 0, frame.cols / 8, frame.rows)))[0];
}
inline double RightBrightness(const cv::Mat& frame) {
    // The strip starts at cols - cols/8 so that it is as wide as the left one even when cols is
    // not a multiple of 8: at 100 columns it is 12 wide, from x 88.
    return cv::mean(frame(cv::Rect(frame.cols - frame.cols / 8, 0, frame.cols / 8, frame.rows)))[0];
}

// A network camera on loopback that sends a few raw Y4M frames and then stalls,
// holding the connection open, until the test ends.
class StallingStreamServer {
public:
    explicit StallingStreamServer(int frames = 12) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Loopback only, with port 0 left from the zeroed address, so the kernel picks a free
        // port.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        // The assigned port is known only after bind, through getsockname.
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 4);
        // Started after listen, so a client that connects before accept runs waits in the backlog.
        thread_ = std::thread([this, frames] { Serve(frames); });
    }
    ~StallingStreamServer() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so the wait in Serve cannot miss it between checking the
            // predicate and sleeping.
            done_ = true;
        }
        wake_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // Shutting the listener down first lets an accept still waiting for a client return, so
        // this join does not hang when no client ever came.
        thread_.join();
    }

    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
    void Serve(int frames) {
        // Only one client is ever served; later connections get no frames.
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        std::string data = "YUV4MPEG2 W160 H120 F25:1 Ip A1:1 C420jpeg\n";
        // A 4:2:0 frame is width × height × 3 / 2 bytes: 160 × 120 × 3 / 2 = 28800, all of one
        // value.
        const std::string picture(160 * 120 * 3 / 2, '\x80');
        for (int i = 0; i < frames; ++i) {
            data += "FRAME\n" + picture;
        }
        ::send(client, data.data(), data.size(), MSG_NOSIGNAL);
        std::unique_lock lock(mutex_);
        // The client stays open until the destructor or 60 s, so the stream stalls rather than
        // ends.
        wake_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; });
        ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
};

// A network camera on loopback that streams raw Y4M frames of one grey level at 25 frames a
// second, and whose stream can be cut (the connection closed, new ones refused) and restored.
class CuttableStreamServer {
public:
    CuttableStreamServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 8);
        thread_ = std::thread([this] { Serve(); });
    }
    // Serve polls with a 20 ms timeout and Stream checks done_ each frame, so the join returns
    // within about one frame. The listener is closed only after the join because Serve still polls
    // it.
    ~CuttableStreamServer() {
        done_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    void SetLuma(unsigned char luma) { luma_ = luma; }
    // The running stream ends at its next frame and its connection is closed; while cut, new
    // connections are accepted and closed at once without a byte.
    void Cut() { cut_ = true; }
    void Restore() { cut_ = false; }
    // Connections accepted and streamed to.
    int Streams() const { return streams_; }

private:
    void Serve() {
        while (!done_) {
            pollfd ready{listener_, POLLIN, 0};
            // The 20 ms timeout makes the loop recheck done_ even when no client comes.
            if (::poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            if (!cut_) {
                // Counted only for connections that get a stream, not those closed while cut.
                ++streams_;
                // Streaming runs on this one thread, so only one connection is fed at a time and
                // others wait in the backlog.
                Stream(client);
            }
            ::close(client);
        }
    }

    void Stream(int client) {
        const std::string header = "YUV4MPEG2 W160 H120 F25:1 Ip A1:1 C420jpeg\n";
        if (::send(client, header.data(), header.size(), MSG_NOSIGNAL) < 0) {
            return;
        }
        while (!done_ && !cut_) {
            std::string frame = "FRAME\n";
            // luma_ is read per frame, so SetLuma shows on the next frame. Only the 160 × 120 luma
            // plane takes it.
            frame += std::string(160 * 120, static_cast<char>(luma_.load()));
            // The two quarter-size chroma planes, 9600 bytes in all, stay at 0x80 so every frame
            // is a plain grey.
            frame += std::string(160 * 120 / 2, '\x80');
            if (::send(client, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) {
                return;
            }
            // 40 ms between frames gives about the 25 frames a second the header's F25:1 declares.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<bool> cut_{false};
    std::atomic<unsigned char> luma_{0x80};
    std::atomic<int> streams_{0};
};
