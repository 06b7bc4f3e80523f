// link_test.cpp -- the store of a Jex.Store object apart from COM: the
// checks of an address handed over from outside, and owning, attaching and
// leaving stores.
#include <gtest/gtest.h>

#include <cstring>

#include "jex/jext.h"
#include "jex/platform_testing.h"
#include "link.h"

namespace {

struct Pages {
    explicit Pages(std::size_t n) : count(n), block(jex::platform::GuardedPagesGet(n)) {}
    ~Pages() { jex::platform::GuardedPagesPut(block, count); }
    std::size_t count;
    void *block;
};

TEST(CheckAddress, RefusesWhatIsNoIntactStoreWithoutFaulting) {
    Pages pages(1);
    ASSERT_NE(pages.block, nullptr);
    const std::size_t page = jex::platform::GuardedPageSize();
    char *readable = static_cast<char *>(pages.block);

    Jext live{};
    JextInit(&live, 0);
    Jext torn{};
    JextInit(&torn, 0);
    JextTeardown(&torn);

    // A store whose last bytes lie on the page that cannot be read.
    char *straddling = readable + page - sizeof(Jext) / 2;

    const struct {
        const char *what;
        const void *address;
        std::int32_t code;
    } cases[] = {
        {"null", nullptr, JEX_E_UNUSABLE},
        {"the page before the block", readable - 16, JEX_E_BAD_SIGNATURE},
        {"the page after the block", readable + page, JEX_E_BAD_SIGNATURE},
        {"running into the page after", straddling, JEX_E_BAD_SIGNATURE},
        {"zeroed memory", readable, JEX_E_MISSING_BUFFER},
        {"a torn-down store", &torn, JEX_E_MISSING_BUFFER},
        {"an intact store", &live, JEX_OK},
    };
    for (const auto &c : cases) EXPECT_EQ(jex::vb::CheckAddress(c.address), c.code) << c.what;

    // Readable memory with buffers set but no signature: not a store.
    Jext fake{};
    std::memcpy(&fake, &live, sizeof fake);
    fake.signature[0] ^= 0x20;
    EXPECT_EQ(jex::vb::CheckAddress(&fake), JEX_E_BAD_SIGNATURE);
    JextTeardown(&live);
}

TEST(MemoryReadable, AcrossPagesAndPieces) {
    Pages pages(3);
    ASSERT_NE(pages.block, nullptr);
    const std::size_t page = jex::platform::GuardedPageSize();
    const char *block = static_cast<const char *>(pages.block);
    EXPECT_TRUE(jex::platform::MemoryReadable(block, 3 * page));
    EXPECT_FALSE(jex::platform::MemoryReadable(block, 3 * page + 1));
    EXPECT_FALSE(jex::platform::MemoryReadable(block - 1, 2));
    EXPECT_TRUE(jex::platform::MemoryReadable(block + page - 1, 2));
    EXPECT_FALSE(jex::platform::MemoryReadable(nullptr, 1));
}

TEST(Link, OwnsItsStoreUntilAttachedAndHasNoneAfterDetach) {
    jex::vb::Link link;
    Jext *own = link.Use();
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(link.Owns());
    EXPECT_EQ(Check(own), 0);
    KeyPutString(own, "k", "v");
    EXPECT_STREQ(KeyGet(own, "k"), "v");

    // A refused address changes nothing.
    Jext torn{};
    JextInit(&torn, 0);
    JextTeardown(&torn);
    EXPECT_EQ(link.Attach(&torn), JEX_E_MISSING_BUFFER);
    EXPECT_EQ(link.Use(), own);
    EXPECT_STREQ(KeyGet(own, "k"), "v");

    // Attaching to the own store keeps it owned.
    EXPECT_EQ(link.Attach(own), 0);
    EXPECT_TRUE(link.Owns());

    Jext other{};
    JextInit(&other, 0);
    EXPECT_EQ(link.Attach(&other), 0);
    EXPECT_FALSE(link.Owns());
    EXPECT_EQ(link.Use(), &other);

    // Torn down under the link: refused from the next call on.
    JextTeardown(&other);
    EXPECT_EQ(link.Use(), nullptr);
    EXPECT_EQ(link.Address(), &other);
    JextInit(&other, 0);
    EXPECT_EQ(link.Use(), &other);

    // Detach leaves the attached store as it is, and no store.
    link.Detach();
    EXPECT_EQ(link.Use(), nullptr);
    EXPECT_EQ(Check(&other), 0);
    JextTeardown(&other);
}

TEST(CodeText, EveryCodeHasItsMeaning) {
    EXPECT_NE(std::strstr(jex::vb::CodeText(JEX_E_KEY_TOO_LONG), "100"), nullptr);
    EXPECT_NE(std::strstr(jex::vb::CodeText(JEX_E_FILE_FAILED), "file"), nullptr);
    EXPECT_STREQ(jex::vb::CodeText(-7777), JEX_UNKNOWN_CODE_TEXT);
}

}  // namespace
