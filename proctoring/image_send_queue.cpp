#include "proctoring/image_send_queue.h"

#include <algorithm>

ImageSendQueue::ImageSendQueue(Policy policy) : policy_(policy) {}

ImageSendQueue::~ImageSendQueue() {
    RequestStop();
    for (TaskThreadSlot* sender : Senders()) {
        sender->Join();
    }
}

std::vector<TaskThreadSlot*> ImageSendQueue::Senders() const {
    std::lock_guard lock(mutex_);
    std::vector<TaskThreadSlot*> senders;
    for (const auto& sender : senders_) {
        senders.push_back(sender.get());
    }
    return senders;
}

void ImageSendQueue::SetPolicy(Policy policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

std::optional<ImageSendQueue::Job> ImageSendQueue::Add(Job job) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(job));
    std::optional<Job> deferred;
    if (waiting_.size() > std::max<size_t>(policy_.maxWaiting, 1)) {
        deferred = std::move(waiting_.front());
        waiting_.pop_front();
    }
    if (!running_) {
        // New senders; ones left behind by a stop go on giving up what they hold.
        const size_t count = std::max<size_t>(policy_.senders, 1);
        while (senders_.size() < count) {
            senders_.push_back(std::make_unique<TaskThreadSlot>("qs-face-send"));
        }
        for (size_t i = 0; i < count; ++i) {
            senders_[i]->Start([this](std::stop_token stop) { Run(stop); },
                               TaskThreadSlot::Replace::StopPrevious, std::chrono::milliseconds(0));
        }
        running_ = true;
    }
    changed_.notify_one();
    return deferred;
}

std::deque<ImageSendQueue::Job> ImageSendQueue::TakeWaiting() {
    std::lock_guard lock(mutex_);
    std::deque<Job> taken;
    taken.swap(waiting_);
    return taken;
}

void ImageSendQueue::RequestStop() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        while (!waiting_.empty()) {
            givenUp_.push_back(std::move(waiting_.front()));
            waiting_.pop_front();
        }
    }
    for (TaskThreadSlot* sender : Senders()) {
        sender->RequestStop();
    }
    changed_.notify_all();
}

void ImageSendQueue::Stop(std::chrono::steady_clock::time_point deadline) {
    for (TaskThreadSlot* sender : Senders()) {
        sender->Stop(deadline);
    }
}

size_t ImageSendQueue::Count() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + givenUp_.size() + sending_;
}

void ImageSendQueue::Run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, stop, [this] { return !waiting_.empty(); });
        if (stop.stop_requested()) {
            break;
        }
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        ++sending_;
        lock.unlock();
        job(stop, Mode::Send);
        lock.lock();
        --sending_;
    }
    // Stopped: what waited when the stop came still goes to the resend queue.
    while (!givenUp_.empty()) {
        Job job = std::move(givenUp_.front());
        givenUp_.pop_front();
        ++sending_;
        lock.unlock();
        job(stop, Mode::Defer);
        lock.lock();
        --sending_;
    }
}
