#pragma once

// The managed-device commands against the stand-in device service's
// managed-device module: an account logged in over the real link, the real
// command sender and control center, and computer 7 (device client id
// 123456789) in group 5 of the account's list. The stand-in records every
// step of the road as an "md_step" event; the tests read those.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "crypto/CryptoKeyRSA.h"
#include "crypto/ICryptoKey.h"
#include "tests/partnerlist/server/PartnerListServerLink.h"

namespace qxplserver
{

constexpr std::uint32_t kComputer = 7;
constexpr std::uint32_t kDevice = 123456789;
constexpr const char* kManagementIdHex = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

inline std::string ComputerLines()
{
    return R"({"op":"pl_computer","id":7,"marrock":123456789,"group":5,"alias":"pc"})";
}

inline boost::uuids::uuid Uuid(const std::string& hex)
{
    boost::uuids::uuid id{};
    const auto bytes = qxpeers::HexToBytes(hex);
    std::copy_n(bytes.begin(), std::min(bytes.size(), id.size()), id.begin());
    return id;
}

inline std::string Hex(const boost::uuids::uuid& id)
{
    return qxpeers::BytesToHex(id.data, id.size());
}

// A link whose stand-in plays the managed-device road with the given
// members of its "managed_device" scenario key, logged in with group 5 and
// computer 7 listed.
struct ManagedDeviceLink
{
    explicit ManagedDeviceLink(const std::string& managedDevice = "")
        : link(R"("managed_device":{"management_id":")" + std::string(kManagementIdHex) + "\"" +
               (managedDevice.empty() ? "" : "," + managedDevice) + "}")
    {
    }

    ::testing::AssertionResult LogIn()
    {
        return link.LogIn({R"({"op":"pl_group","id":5,"name":"A"})", ComputerLines()});
    }

    // Control lines in force before the next command goes out.
    bool Script(std::initializer_list<std::string> lines) { return link.session.Service().Script(lines); }

    // The recorded steps of that name, in arrival order.
    std::vector<DeviceServiceRecord> Steps(const std::string& step)
    {
        std::vector<DeviceServiceRecord> out;
        for (const auto& r : link.session.Service().Records())
            if (r.kind == "event" && r.name == "md_step" && r.json["step"].Str() == step)
                out.push_back(r);
        return out;
    }

    // The n-th (from 1) recorded step of that name, waited for.
    bool WaitStep(const std::string& step, std::size_t n, DeviceServiceRecord* found)
    {
        std::size_t seen = 0;
        return link.session.Service().WaitFor(
            [&](const DeviceServiceRecord& r)
            { return r.kind == "event" && r.name == "md_step" && r.json["step"].Str() == step && ++seen == n; },
            kWait, found);
    }

    std::uint32_t Account() const
    {
        return static_cast<std::uint32_t>(link.dependency->GetAccountSessionData()->GetAccountId());
    }

    // The account's public key, as the manager commands take a key.
    std::shared_ptr<qxencrypt::ICryptoKey> AccountPublicKey() const
    {
        const auto held = link.Encryption()->GetAccountPublicKey();
        return std::shared_ptr<qxencrypt::ICryptoKey>(held.get(), [held](qxencrypt::ICryptoKey*) {});
    }

    PartnerListServerLink link;
};

} // namespace qxplserver
