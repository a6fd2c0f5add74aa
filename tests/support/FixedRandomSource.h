/*
 * Serves every generator from one shared queue, so the bytes follow the order of the requests and
 * not the generator that makes them. Each request takes its bytes off the front, and one that asks
 * for more than is left throws.
 */
#pragma once

// A random source that hands out given bytes in order, whichever generator
// asks: salts, IVs and ids become known answers.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <cryptopp/cryptlib.h>

#include "crypto/IRandomSource.h"

namespace qxtestrandom
{

class FixedRandomSource : public qxencrypt::IRandomSource
{
public:
    explicit FixedRandomSource(const std::vector<std::uint8_t>& bytes) : m_queue(std::make_shared<Queue>())
    {
        m_queue->bytes.assign(bytes.begin(), bytes.end());
    }

    std::unique_ptr<CryptoPP::RandomNumberGenerator> CreateGenerator() const override
    {
        // The generator shares ownership of the queue, so it may outlive this source.
        return std::make_unique<Generator>(m_queue);
    }

private:
    struct Queue
    {
        std::mutex mutex;
        std::deque<std::uint8_t> bytes;
    };
    class Generator : public CryptoPP::RandomNumberGenerator
    {
    public:
        explicit Generator(std::shared_ptr<Queue> queue) : m_queue(std::move(queue)) {}
        void GenerateBlock(CryptoPP::byte* output, size_t size) override
        {
            // Held from the size check to the erase, so two threads never receive the same bytes.
            std::lock_guard<std::mutex> lock(m_queue->mutex);
            // Checked before anything is copied: with 4 bytes left, a request for 8 throws and the
            // 4 remain.
            if (m_queue->bytes.size() < size)
                throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, "fixed random source used up");
            const auto end = m_queue->bytes.begin() + static_cast<std::ptrdiff_t>(size);
            std::copy(m_queue->bytes.begin(), end, output);
            m_queue->bytes.erase(m_queue->bytes.begin(), end);
        }

    private:
        std::shared_ptr<Queue> m_queue;
    };
    std::shared_ptr<Queue> m_queue;
};

} // namespace qxtestrandom
