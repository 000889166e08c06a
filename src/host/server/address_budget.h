#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vok::host {

// Amounts that clients hold at once (connections, bytes on their way in, memory of requests
// being unpacked), bounded per client address and in all. Callers may come from many threads.
class AddressBudget {
public:
    // What one caller holds of the budget, given back when it goes.
    class Share {
    public:
        Share() = default;
        ~Share();
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Takes amount more; false, taking nothing, when that would pass a bound.
        bool grow(std::uint64_t amount);
        std::uint64_t amount() const { return m_amount; }
        // Gives back all it holds.
        void release();

    private:
        friend class AddressBudget;
        Share(AddressBudget* budget, std::string address)
            : m_budget(budget), m_address(std::move(address)) {}

        AddressBudget* m_budget = nullptr;
        std::string m_address;
        std::uint64_t m_amount = 0;
    };

    AddressBudget(std::uint64_t perAddress, std::uint64_t total);
    AddressBudget(const AddressBudget&) = delete;
    AddressBudget& operator=(const AddressBudget&) = delete;

    // A share of nothing yet for a caller at address; the budget must outlive it. An empty
    // address is bounded by the total alone (a trusted proxy, which speaks for many clients).
    Share share(std::string address) { return Share(this, std::move(address)); }

    std::uint64_t perAddress() const { return m_perAddress; }
    std::uint64_t total() const { return m_total; }
    std::uint64_t inUse() const;

private:
    bool take(const std::string& address, std::uint64_t amount);
    void giveBack(const std::string& address, std::uint64_t amount);

    const std::uint64_t m_perAddress;
    const std::uint64_t m_total;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::uint64_t> m_byAddress; // only addresses holding some
    std::uint64_t m_inUse = 0;
};

} // namespace vok::host
