// Every state of the client's connections and of a renewal against every
// event: where it leads, or that it is refused and changes nothing.
#include "monitoragent/cmi/LinkState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr int R = -1; // refused

constexpr CmiLinkState kLinkStates[] = {CMI_LINK_IDLE,   CMI_LINK_STARTING,  CMI_LINK_CONNECTING, CMI_LINK_ONLINE,
                                        CMI_LINK_LOST,   CMI_LINK_FINISHING, CMI_LINK_STOPPING};
constexpr CmiLinkEvent kLinkEvents[] = {CMI_ON_CONNECT_ASKED, CMI_ON_THREAD_STARTED,   CMI_ON_START_FAILED,
                                        CMI_ON_ACCEPTED,      CMI_ON_SEND,             CMI_ON_LOST,
                                        CMI_ON_DISCONNECT_ASKED, CMI_ON_QUEUE_DRAINED, CMI_ON_ENDED};
constexpr CmiRenewalState kRenewalStates[] = {CMI_RENEWAL_IDLE,     CMI_RENEWAL_REQUESTED,    CMI_RENEWAL_QUEUED,
                                              CMI_RENEWAL_SWAPPING, CMI_RENEWAL_RECONNECTING, CMI_RENEWAL_RECONNECTED};
constexpr CmiRenewalEvent kRenewalEvents[] = {CMI_ON_RENEWAL_ASKED,    CMI_ON_CERTIFICATE_TAKEN, CMI_ON_NEW_CA_TAKEN,
                                              CMI_ON_RENEWAL_GIVEN_UP, CMI_ON_SWAP_STARTED,      CMI_ON_RECONNECT_ASKED,
                                              CMI_ON_RECONNECT_DONE,   CMI_ON_SWAP_ENDED};

constexpr int I = CMI_LINK_IDLE, S = CMI_LINK_STARTING, C = CMI_LINK_CONNECTING, O = CMI_LINK_ONLINE,
              L = CMI_LINK_LOST, F = CMI_LINK_FINISHING, T = CMI_LINK_STOPPING;

// Rows: the states in the order above; columns: connect asked, thread
// started, start failed, accepted, send, lost, disconnect asked, queue
// drained, ended.
constexpr int kMain[7][9] = {
  /* idle       */ {S, R, R, R, R, R, R, R, R},
  /* starting   */ {R, C, I, R, R, R, R, R, I},
  /* connecting */ {R, R, R, O, R, C, T, R, I},
  /* online     */ {R, R, R, R, O, L, F, R, I},
  /* lost       */ {R, R, R, O, R, L, T, R, I},
  /* finishing  */ {R, R, R, R, R, T, R, T, I},
  /* stopping   */ {R, R, R, R, R, I, R, R, I},
};

// What the state means to the network thread: the broker's connection
// carries publishes; the thread is to end.
struct Meaning {
  bool carries, ending;
};
constexpr Meaning kMeanings[7] = {{false, true},  {false, false}, {false, false}, {true, false},
                                  {false, false}, {true, false},  {false, true}};

std::string Where(int state, int event) { return "state " + std::to_string(state) + ", event " + std::to_string(event); }

bool Same(const CmiLinks& a, const CmiLinks& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CmiLinkState, MainConnectionTransitions)
{
  for (int s = 0; s < 7; ++s) {
    EXPECT_EQ(CmiLinkCarries(kLinkStates[s]) != 0, kMeanings[s].carries) << s;
    EXPECT_EQ(CmiLinkEnding(kLinkStates[s]) != 0, kMeanings[s].ending) << s;
    for (int e = 0; e < 9; ++e) {
      SCOPED_TRACE(Where(s, e));
      CmiLinks links{kLinkStates[s], CMI_LINK_IDLE, CMI_RENEWAL_IDLE};
      const CmiLinks before = links;
      const int allowed = CmiMainApply(&links, kLinkEvents[e]);
      if (kMain[s][e] == R) {
        EXPECT_EQ(allowed, 0);
        EXPECT_TRUE(Same(links, before));
      } else {
        EXPECT_EQ(allowed, 1);
        EXPECT_EQ(links.main, kMain[s][e]);
        EXPECT_EQ(links.provision, CMI_LINK_IDLE);
        EXPECT_EQ(links.renewal, CMI_RENEWAL_IDLE);
      }
    }
  }
}

// The provisioning connection goes the main connection's way, except that
// it is never asked to disconnect nor publishes through the library's
// requests: it ends when it has told its outcome.
TEST(CmiLinkState, ProvisioningConnectionTransitions)
{
  for (int s = 0; s < 7; ++s) {
    for (int e = 0; e < 9; ++e) {
      SCOPED_TRACE(Where(s, e));
      const CmiLinkEvent event = kLinkEvents[e];
      const bool never = event == CMI_ON_SEND || event == CMI_ON_DISCONNECT_ASKED || event == CMI_ON_QUEUE_DRAINED;
      const int expected = never ? R : kMain[s][e];
      CmiLinks links{CMI_LINK_ONLINE, kLinkStates[s], CMI_RENEWAL_IDLE};
      const CmiLinks before = links;
      const int allowed = CmiProvisionApply(&links, event);
      EXPECT_EQ(allowed, expected != R ? 1 : 0);
      if (expected == R)
        EXPECT_TRUE(Same(links, before));
      else
        EXPECT_EQ(links.provision, expected);
      EXPECT_EQ(links.main, CMI_LINK_ONLINE);
    }
  }
}

constexpr int RI = CMI_RENEWAL_IDLE, RQ = CMI_RENEWAL_REQUESTED, QU = CMI_RENEWAL_QUEUED, SW = CMI_RENEWAL_SWAPPING,
              RC = CMI_RENEWAL_RECONNECTING, RD = CMI_RENEWAL_RECONNECTED;

// Columns: renewal asked, certificate taken, new CA taken, given up, swap
// started, reconnect asked, reconnect done, swap ended.
constexpr int kRenewal[6][8] = {
  /* idle         */ {RQ, R, QU, R, R, R, R, R},
  /* requested    */ {RQ, QU, R, RI, R, R, R, R},
  /* queued       */ {R, R, R, RI, SW, R, R, R},
  /* swapping     */ {R, R, R, R, R, RC, R, RI},
  /* reconnecting */ {R, R, R, R, R, RC, RD, RI},
  /* reconnected  */ {R, R, R, R, R, RC, R, RI},
};

// Nothing of a renewal starts while the device provisions; the rest of a
// renewal under way goes on.
TEST(CmiLinkState, RenewalTransitions)
{
  for (const CmiLinkState provision : {CMI_LINK_IDLE, CMI_LINK_CONNECTING, CMI_LINK_ONLINE}) {
    for (int s = 0; s < 6; ++s) {
      EXPECT_EQ(CmiRenewalOwnsConnection(kRenewalStates[s]) != 0, s >= 3) << s;
      for (int e = 0; e < 8; ++e) {
        SCOPED_TRACE(Where(s, e) + ", provisioning " + std::to_string(provision));
        const CmiRenewalEvent event = kRenewalEvents[e];
        const bool starts = event == CMI_ON_RENEWAL_ASKED || event == CMI_ON_NEW_CA_TAKEN;
        const int expected = provision != CMI_LINK_IDLE && starts ? R : kRenewal[s][e];
        CmiLinks links{CMI_LINK_ONLINE, provision, kRenewalStates[s]};
        const CmiLinks before = links;
        const int allowed = CmiRenewalApply(&links, event);
        EXPECT_EQ(allowed, expected != R ? 1 : 0);
        if (expected == R)
          EXPECT_TRUE(Same(links, before));
        else
          EXPECT_EQ(links.renewal, expected);
        EXPECT_EQ(links.provision, provision);
      }
    }
  }
}

// A provisioning does not start while a renewal puts files in place or has
// them queued; a renewal that only waits for the cloud's answer is given up
// for it (the provisioning takes the pending key).
TEST(CmiLinkState, ProvisioningAgainstARenewal)
{
  const struct {
    CmiRenewalState renewal;
    bool starts;
    CmiRenewalState after;
  } cases[] = {
    {CMI_RENEWAL_IDLE, true, CMI_RENEWAL_IDLE},
    {CMI_RENEWAL_REQUESTED, true, CMI_RENEWAL_IDLE},
    {CMI_RENEWAL_QUEUED, false, CMI_RENEWAL_QUEUED},
    {CMI_RENEWAL_SWAPPING, false, CMI_RENEWAL_SWAPPING},
    {CMI_RENEWAL_RECONNECTING, false, CMI_RENEWAL_RECONNECTING},
    {CMI_RENEWAL_RECONNECTED, false, CMI_RENEWAL_RECONNECTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.renewal);
    CmiLinks links{CMI_LINK_ONLINE, CMI_LINK_IDLE, c.renewal};
    EXPECT_EQ(CmiProvisionApply(&links, CMI_ON_CONNECT_ASKED) != 0, c.starts);
    EXPECT_EQ(links.provision, c.starts ? CMI_LINK_STARTING : CMI_LINK_IDLE);
    EXPECT_EQ(links.renewal, c.after);
    EXPECT_EQ(links.main, CMI_LINK_ONLINE);
  }
  // A provisioning under way refuses a second one, and leaves the renewal.
  CmiLinks busy{CMI_LINK_IDLE, CMI_LINK_ONLINE, CMI_RENEWAL_REQUESTED};
  EXPECT_EQ(CmiProvisionApply(&busy, CMI_ON_CONNECT_ASKED), 0);
  EXPECT_EQ(busy.renewal, CMI_RENEWAL_REQUESTED);
}

} // namespace
