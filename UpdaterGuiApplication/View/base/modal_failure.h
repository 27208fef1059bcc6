#pragma once
// Qt's event loops do not let exceptions through. A slot that fails inside a
// modal loop keeps its exception here, ends the loop, and executeView rethrows
// it on the caller's side of exec().
#include <exception>

class ModalFailure
{
public:
    void keepCurrent() { m_pending = std::current_exception(); }
    void keep(std::exception_ptr failure) { m_pending = std::move(failure); }
    bool pending() const { return static_cast<bool>(m_pending); }

    void rethrowPending()
    {
        if (!m_pending)
            return;
        std::exception_ptr failure = m_pending;
        m_pending = nullptr;
        std::rethrow_exception(failure);
    }

private:
    std::exception_ptr m_pending;
};
