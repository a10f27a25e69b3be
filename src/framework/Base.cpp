/*
 * Forwards receiver registrations to the shared Controller and gives each component its own kept
 * pointer to the facade.
 */
#include "framework/Base.h"

namespace brimble {

void Base::RegisterMessage(IView* view, const std::vector<std::string>& messages) {
    // Without this return, Controller would add an entry with no names for a new view.
    if (messages.empty()) return;
    Controller::Instance().RegisterViewCommand(view, messages);
}

void Base::RemoveMessage(IView* view, const std::vector<std::string>& messages) {
    if (messages.empty()) return;
    Controller::Instance().RemoveViewCommand(view, messages);
}

AppFacade& Base::facade() {
    if (!m_Facade) m_Facade = &AppFacade::Instance();
    return *m_Facade;
}

}  // namespace brimble
