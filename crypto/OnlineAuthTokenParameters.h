/*
 * Collects the inputs of a login token before OnlineAuthToken turns them into a signed command.
 * The constructor takes what every token needs, and the setters add the rest. The token's
 * constructor reads the object once, so a setter called afterwards does not affect a token already
 * made.
 */
#pragma once

#include <cstdint>
#include <string>

#include "foundation/text/CByteArrayWrapper.h"

namespace qxencrypt
{

// What a login token is made from: two session values (parameters 1 and 3),
// a text (parameter 5), the MAC key that signs the token, parameter 11 (1
// unless changed) and optional parameters, each written only when its setter
// was called.
class OnlineAuthTokenParameters
{
public:
    // Keeps "never set" apart from "set to zero": SetParameter10(0) leaves present true and the
    // parameter is written with value 0, while without the call it is left out.
    template <typename T>
    struct Optional
    {
        bool present = false;
        T value{};
    };

    OnlineAuthTokenParameters(std::uint32_t parameter1, std::uint32_t parameter3, const std::string& parameter5,
                              const qxhelper::CByteArrayWrapper& macKey);

    // Optional here, yet OnlineAuthToken::IsValid needs it to be non-zero, so a token meant for
    // use must have it set.
    void SetParameter2(std::uint32_t value) { Set(m_parameter2, value); }
    void SetParameter9(std::uint32_t value) { Set(m_parameter9, value); }
    void SetParameter10(std::uint32_t value) { Set(m_parameter10, value); }
    void SetParameter11(std::int32_t value) { m_parameter11 = value; }
    void SetParameter12(std::uint32_t value) { Set(m_parameter12, value); }
    void SetParameter13(bool value) { Set(m_parameter13, value); }
    void SetParameter15(std::uint32_t value) { Set(m_parameter15, value); }

    std::uint32_t GetParameter1() const { return m_parameter1; }
    std::uint32_t GetParameter3() const { return m_parameter3; }
    const std::string& GetParameter5() const { return m_parameter5; }
    const qxhelper::CByteArrayWrapper& GetMacKey() const { return m_macKey; }
    std::int32_t GetParameter11() const { return m_parameter11; }
    const Optional<std::uint32_t>& GetParameter2() const { return m_parameter2; }
    const Optional<std::uint32_t>& GetParameter9() const { return m_parameter9; }
    const Optional<std::uint32_t>& GetParameter10() const { return m_parameter10; }
    const Optional<std::uint32_t>& GetParameter12() const { return m_parameter12; }
    const Optional<bool>& GetParameter13() const { return m_parameter13; }
    const Optional<std::uint32_t>& GetParameter15() const { return m_parameter15; }

private:
    // T is deduced from both the slot and the value, so a setter whose argument type differs from
    // its slot does not compile. Nothing clears a slot again once it is set.
    template <typename T>
    static void Set(Optional<T>& slot, T value)
    {
        slot.present = true;
        slot.value = value;
    }

    std::uint32_t m_parameter1;
    std::uint32_t m_parameter3;
    std::string m_parameter5;
    qxhelper::CByteArrayWrapper m_macKey;
    // Not an Optional because the token always writes it, with this default when no setter was
    // called.
    std::int32_t m_parameter11 = 1;
    Optional<std::uint32_t> m_parameter2;
    Optional<std::uint32_t> m_parameter9;
    Optional<std::uint32_t> m_parameter10;
    Optional<std::uint32_t> m_parameter12;
    Optional<bool> m_parameter13;
    Optional<std::uint32_t> m_parameter15;
};

} // namespace qxencrypt
