/*
 * Checks the listing of IPv4 interface addresses and the choice of a primary one. Tests that need
 * real interfaces build them in a PrivateNetwork, read them back through getIfaceInfo,
 * listInterfaces and getPrimaryIpAddress, and are skipped outside the sandbox. The comparison
 * behind the ordering is also tested on hand-made entries, which needs no network.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/NetInterfaces.h"
#include "support/PrivateNetwork.h"

namespace {

// Holds its own strings, so the values outlive the array they were copied from.
struct Listed {
    std::string name, address, netmask, hwaddr;
};

// Turns the C array into a vector. The array ends at a record with an empty name, and the number
// of records before it must equal the reported count.
std::vector<Listed> listed()
{
    // No listing can have this length, so a count that is left unset fails the comparison below.
    int count = -1;
    ifaceinfo* info = getIfaceInfo(&count);
    std::vector<Listed> out;
    int i = 0;
    for (; info[i].name[0]; ++i)
        out.push_back({info[i].name, info[i].address_text, info[i].netmask_text, info[i].hwaddr_text});
    EXPECT_EQ(i, count);
    std::free(info);
    return out;
}

// Gives the first entry with that address, or null. The pointer refers into the list, so the list
// must stay alive and unchanged while it is used.
const Listed* find(const std::vector<Listed>& list, const std::string& address)
{
    for (const Listed& l : list)
        if (l.address == address)
            return &l;
    return nullptr;
}

// Six pairs of lower-case hex digits with colons between them make 17 characters, and the colons
// fall on indexes 2, 5, 8, 11 and 14, where i % 3 is 2.
bool isMac(const std::string& text)
{
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool ok = i % 3 == 2 ? c == ':' : (std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c));
        if (!ok)
            return false;
    }
    return true;
}

class NetInterfacesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no interface is created
        // outside the sandbox.
        if (!PrivateNetwork::inSandbox())
            GTEST_SKIP() << "needs the sandbox";
    }
};

TEST_F(NetInterfacesTest, SandboxedLoopbackOnlyListsNothing)
{
    PrivateNetwork net;
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(getPrimaryIpAddress(), nullptr);
    // listInterfaces gets no size, so the caller has to provide room for MAX_IFACE_ENTRIES
    // records.
    std::vector<ifaceentry> entries(MAX_IFACE_ENTRIES);
    EXPECT_EQ(listInterfaces(entries.data()), 0);
}

TEST_F(NetInterfacesTest, SandboxedListingWithAliasesAndSeveralAddresses)
{
    PrivateNetwork net;
    net.veth("eth0", "peer0");
    net.address("eth0", "192.0.2.20/24");
    net.address("eth0", "10.0.0.5/8");
    // The third argument labels the address, which then appears under the alias name eth0:1.
    net.address("eth0", "198.51.100.7/25", "eth0:1");
    net.veth("eth1", "peer1");
    net.address("eth1", "10.0.0.1/16");
    // Enough records that the configuration buffer has to grow several times.
    for (int i = 1; i <= 6; ++i)
        net.address("eth1", "203.0.113." + std::to_string(i) + "/32");

    std::vector<Listed> list = listed();
    // Three addresses on eth0 and seven on eth1: an interface is listed once for each of its
    // addresses.
    ASSERT_EQ(list.size(), 10u);

    const Listed* plain = find(list, "192.0.2.20");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->name, "eth0");
    EXPECT_EQ(plain->netmask, "255.255.255.0");
    EXPECT_TRUE(isMac(plain->hwaddr)) << plain->hwaddr;

    const Listed* second = find(list, "10.0.0.5");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->name, "eth0");
    EXPECT_EQ(second->netmask, "255.0.0.0");  // of that address, not the first one
    EXPECT_EQ(second->hwaddr, plain->hwaddr);

    const Listed* alias = find(list, "198.51.100.7");
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->name, "eth0:1");
    // An alias carries no hardware address, unlike a second address under the plain name, which
    // repeats that of eth0.
    EXPECT_EQ(alias->hwaddr, "");
    EXPECT_EQ(alias->netmask, "255.255.255.128");

    const Listed* other = find(list, "10.0.0.1");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->name, "eth1");
    EXPECT_NE(other->hwaddr, plain->hwaddr);

    std::vector<ifaceentry> entries(MAX_IFACE_ENTRIES);
    ASSERT_EQ(listInterfaces(entries.data()), 10);
    bool seen_alias = false;
    for (int i = 0; i < 10; ++i) {
        char text[INET_ADDRSTRLEN];
        struct in_addr in;
        // The entry keeps its address in network byte order, as inet_ntop expects; the mask is
        // turned with ntohl before it is compared with a number.
        in.s_addr = entries[i].address;
        inet_ntop(AF_INET, &in, text, sizeof(text));
        if (std::string(text) == "198.51.100.7") {
            seen_alias = true;
            EXPECT_STREQ(entries[i].name, "eth0:1");
            // A /25 sets the top 25 bits, so the last byte is 0x80.
            EXPECT_EQ(ntohl(entries[i].netmask), 0xFFFFFF80u);
        }
    }
    EXPECT_TRUE(seen_alias);

    // eth0 sorts first, and among its addresses 10.0.0.5 is lowest.
    const char* primary = getPrimaryIpAddress();
    ASSERT_NE(primary, nullptr);
    EXPECT_STREQ(primary, "10.0.0.5");
}

TEST_F(NetInterfacesTest, SandboxedPrimaryAddressSortsByNameFirst)
{
    PrivateNetwork net;
    net.veth("eth1", "peer1");
    net.address("eth1", "10.0.0.1/8");
    // Created second and given the higher address, eth0 must still win, since the name decides
    // first.
    net.veth("eth0", "peer0");
    net.address("eth0", "192.0.2.1/24");
    const char* primary = getPrimaryIpAddress();
    ASSERT_NE(primary, nullptr);
    EXPECT_STREQ(primary, "192.0.2.1");
}

TEST(NetInterfaceOrderTest, OrderComparesNamesThenAddressesNumerically)
{
    // Zeroes the whole entry before filling it, so no field or name byte is left undefined.
    auto entry = [](const char* name, const char* address, const char* mask) {
        ifaceentry e;
        std::memset(&e, 0, sizeof(e));
        std::strcpy(e.name, name);
        e.address = inet_addr(address);
        e.netmask = inet_addr(mask);
        return e;
    };
    // The name decides, then the address, then the mask. A name sorts before a longer one that
    // begins with it, so eth0 precedes eth0:1 even with the higher address.
    const struct {
        ifaceentry a, b;
        int sign;
    } cases[] = {
        {entry("eth0", "192.168.0.1", "255.0.0.0"), entry("eth1", "10.0.0.1", "255.0.0.0"), -1},
        {entry("eth0", "10.0.0.1", "255.0.0.0"), entry("eth0", "192.168.0.1", "255.0.0.0"), -1},
        {entry("eth0", "10.0.0.2", "255.0.0.0"), entry("eth0", "10.0.0.1", "255.0.0.0"), 1},
        {entry("eth0", "10.0.0.1", "255.255.0.0"), entry("eth0", "10.0.0.1", "255.0.0.0"), 1},
        {entry("eth0", "10.0.0.1", "255.0.0.0"), entry("eth0", "10.0.0.1", "255.0.0.0"), 0},
        {entry("eth0", "10.0.0.1", "255.0.0.0"), entry("eth0:1", "1.0.0.1", "255.0.0.0"), -1},
    };
    for (const auto& c : cases) {
        int r = compareIfaceEntries(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since just its sign matters: a result of -5 gives 0 -
        // 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.name << " vs " << c.b.name;
        int back = compareIfaceEntries(c.b, c.a);
        // Swapping the arguments must reverse the sign, without which a sort could not rely on the
        // order.
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

} // namespace
