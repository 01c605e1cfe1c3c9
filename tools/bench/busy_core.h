// A thread at normal priority that keeps one core busy while it lives.
#pragma once

#include <atomic>
#include <thread>

class CBusyCore {
public:
    CBusyCore();
    CBusyCore(const CBusyCore&) = delete;
    CBusyCore& operator=(const CBusyCore&) = delete;
    ~CBusyCore();

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
