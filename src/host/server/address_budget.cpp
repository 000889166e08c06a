/*
 * Keeps count of amounts held per address and in all, under one mutex. A Share takes through
 * grow() and remembers its sum, which release(), its destructor or an assignment over it gives
 * back exactly once.
 */
#include "host/server/address_budget.h"

#include <utility>

namespace vok::host {

AddressBudget::Share::~Share() {
    release();
}

// The source is left without budget or amount, so its destructor gives nothing back and its grow()
// fails.
AddressBudget::Share::Share(Share&& other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr)), m_address(std::move(other.m_address)),
      m_amount(std::exchange(other.m_amount, 0)) {}

AddressBudget::Share& AddressBudget::Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        release();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_address = std::move(other.m_address);
        m_amount = std::exchange(other.m_amount, 0);
    }
    return *this;
}

bool AddressBudget::Share::grow(std::uint64_t amount) {
    if (!m_budget || !m_budget->take(m_address, amount))
        return false;
    m_amount += amount;
    return true;
}

void AddressBudget::Share::release() {
    if (m_budget && m_amount > 0)
        m_budget->giveBack(m_address, m_amount);
    // m_budget stays set, so the share can grow again, and a second release does nothing.
    m_amount = 0;
}

AddressBudget::AddressBudget(std::uint64_t perAddress, std::uint64_t total)
    : m_perAddress(perAddress), m_total(total) {}

std::uint64_t AddressBudget::inUse() const {
    const std::lock_guard lock(m_mutex);
    return m_inUse;
}

bool AddressBudget::take(const std::string& address, std::uint64_t amount) {
    const std::lock_guard lock(m_mutex);
    // Subtracting cannot wrap, as m_inUse never passes m_total, whereas a sum could overflow: with
    // 90 of 100 in use, 15 is refused.
    if (amount > m_total - m_inUse)
        return false;
    if (address.empty()) {
        m_inUse += amount;
        return true;
    }
    const auto it = m_byAddress.find(address);
    const std::uint64_t held = it == m_byAddress.end() ? 0 : it->second;
    if (amount > m_perAddress - held)
        return false;
    // Leaves no entry of zero in the map.
    if (amount == 0)
        return true;
    m_inUse += amount;
    if (it == m_byAddress.end())
        m_byAddress.emplace(address, amount);
    else
        it->second += amount;
    return true;
}

void AddressBudget::giveBack(const std::string& address, std::uint64_t amount) {
    const std::lock_guard lock(m_mutex);
    m_inUse -= amount;
    if (address.empty())
        return;
    const auto it = m_byAddress.find(address);
    // Erased at zero, so the map does not grow with every address ever seen.
    if (it != m_byAddress.end() && (it->second -= amount) == 0)
        m_byAddress.erase(it);
}

} // namespace vok::host
