/*
 * Holds one shown choice and a line of waiting ones. A choice waits only while another is shown,
 * and takeCurrent keeps it so by moving the first waiting one up. Each choice is shared with the
 * caller of add, so its answer can still be awaited after the choice has left the queue.
 */
#include "store/team_choice_queue.h"

#include <utility>

namespace vok {

TeamChoicePtr TeamChoiceQueue::add(QString launchKey, QString projectPath,
                                   TeamListResponse response) {
    auto choice = std::make_shared<TeamChoice>();
    choice->launchKey = std::move(launchKey);
    choice->projectPath = std::move(projectPath);
    choice->response = std::move(response);
    if (m_current)
        m_waiting.push_back(choice);
    else
        m_current = choice;
    return choice;
}

TeamChoicePtr TeamChoiceQueue::takeCurrent() {
    // Null when nothing is shown.
    TeamChoicePtr taken = std::move(m_current);
    m_current = nullptr;
    if (!m_waiting.empty()) {
        m_current = m_waiting.front();
        m_waiting.pop_front();
    }
    return taken;
}

std::vector<TeamChoicePtr>
TeamChoiceQueue::takeWaiting(const std::function<bool(const TeamChoice&)>& matches) {
    std::vector<TeamChoicePtr> taken;
    std::deque<TeamChoicePtr> kept;
    // Each choice moves to one of two lists, which keeps the order in both.
    for (TeamChoicePtr& choice : m_waiting) {
        if (matches(*choice))
            taken.push_back(std::move(choice));
        else
            kept.push_back(std::move(choice));
    }
    m_waiting = std::move(kept);
    return taken;
}

std::vector<TeamChoicePtr> TeamChoiceQueue::takeAll() {
    std::vector<TeamChoicePtr> taken;
    if (m_current)
        taken.push_back(std::move(m_current));
    m_current = nullptr;
    for (TeamChoicePtr& choice : m_waiting)
        taken.push_back(std::move(choice));
    m_waiting.clear();
    return taken;
}

} // namespace vok
