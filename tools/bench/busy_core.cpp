/*
 * Spins a thread on a volatile counter until the destructor sets the stop flag and joins it.
 */
#include "busy_core.h"

CBusyCore::CBusyCore()
    : m_thread([this] {
          volatile unsigned spins = 0;
          while (!m_stop.load(std::memory_order_relaxed)) {
              spins = spins + 1;
          }
      }) {}

CBusyCore::~CBusyCore() {
    m_stop.store(true);
    m_thread.join();
}
