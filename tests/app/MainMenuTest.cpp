/*
 * Checks the form's main menu against the expected table, top entry by top entry and then item by
 * item: caption, enabled state and visibility of each top entry, then caption, shortcut,
 * visibility, enabled state, click handler and unchecked state of each item beneath it.
 */
#include <gtest/gtest.h>

#include "app/Unit1.h"
#include "support/MainMenuTable.h"

TEST(MainMenu, MatchesTheTableItemForItem) {
    vt::TForm1 f;
    const auto want = vt::test::ExpectedMainMenu();
    // The sizes are asserted before the loops, so a shorter or longer menu stops the test instead
    // of indexing past either list.
    ASSERT_EQ(f.MainMenu.size(), want.size());
    for (std::size_t t = 0; t < want.size(); ++t) {
        const vt::TMenuItem& top = *f.MainMenu[t];
        EXPECT_EQ(top.Caption, want[t].caption);
        EXPECT_EQ(top.Enabled, want[t].enabled) << top.Caption;
        EXPECT_TRUE(top.Visible) << top.Caption;
        ASSERT_EQ(top.Items.size(), want[t].items.size()) << top.Caption;
        for (std::size_t i = 0; i < want[t].items.size(); ++i) {
            const vt::TMenuItem& item = *top.Items[i];
            const auto& w = want[t].items[i];
            SCOPED_TRACE(std::string(want[t].caption) + " / " + w.caption);
            EXPECT_EQ(item.Caption, w.caption);
            EXPECT_EQ(item.ShortCut, w.shortcut);
            EXPECT_EQ(item.Visible, w.visible);
            EXPECT_EQ(item.Enabled, w.enabled);
            EXPECT_TRUE(item.OnClick == w.handler);
            EXPECT_FALSE(item.Checked);
        }
    }
}
