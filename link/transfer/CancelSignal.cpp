/*
 * Ends a transfer through a flag for running code to check and an eventfd that wakes a poll.
 */
#include "link/transfer/CancelSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

CancelSignal::CancelSignal() : m_event(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (!m_event.valid())
        throw std::runtime_error("no eventfd for a transfer");
}

void CancelSignal::RaiseToStop()
{
    // Set before the raise, so that a thread woken by it finds ForGood already false.
    m_stopping = true;
    Raise();
}

void CancelSignal::Raise()
{
    m_raised = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_event.get(), &one, sizeof one);
}
