#include <gtest/gtest.h>

#include "ui/QtUiHost.h"

TEST(QtUiHost, TurnsPairFiltersIntoQtFilters) {
    EXPECT_EQ(vt::ui::QtFilterFromPairs("Skype DB files|main.db|All Files|*.*"),
              "Skype DB files (main.db);;All Files (*.*)");
    EXPECT_EQ(vt::ui::QtFilterFromPairs("Case files|*.oxsdb"), "Case files (*.oxsdb)");
}
