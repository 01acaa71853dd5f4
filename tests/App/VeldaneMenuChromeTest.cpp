/*
 * Tests VeldaneMenuChrome's pruning of menus. The `fill` helper builds a menu from a list of
 * strings, and `titles` reads one back in the same notation, where "--" stands for a separator.
 * Each case can then compare the menu before and after the pruning as plain string lists. The menu
 * bar tests also show that a hook on each menu's aboutToShow strips it again every time it opens.
 */
#include "App/VeldaneMenuChrome.h"

#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

namespace {

// Separators read back as "--", so the comparison covers where separators sit as well as which
// titles are left.
QStringList titles(const QMenu& menu) {
    QStringList result;
    const auto actions = menu.actions();
    for (const QAction* action : actions) {
        result.append(action->isSeparator() ? QStringLiteral("--") : action->text());
    }
    return result;
}

// Builds the menu in the same notation `titles` reads, so a case list maps directly onto the
// menu's contents.
void fill(QMenu& menu, const QStringList& items) {
    for (const QString& item : items) {
        if (item == QLatin1String("--")) {
            menu.addSeparator();
        } else {
            menu.addAction(item);
        }
    }
}

// The first case shows runs of separators collapsing to one and leading or trailing ones being
// dropped. Six entries come out as Copy, --, Paste.
TEST(VeldaneMenuChromeTest, StripsItemsByPrefixAndTidiesSeparators) {
    const struct {
        QStringList before;
        QStringList after;
    } cases[] = {
        {{"--", "Copy", "--", "--", "Paste", "--"}, {"Copy", "--", "Paste"}},
        {{"Copy", "Writing Tools…", "AutoFill Contact", "Start Dictation…", "Emoji & Symbols", "Services"},
         {"Copy"}},
        // The prefix must start the title; "&" mnemonics do not count as text.
        {{"Open Services", "&Services", "Auto&Fill Password", "Paste"}, {"Open Services", "Paste"}},
        {{"Copy", "--", "Start Dictation", "--", "Paste"}, {"Copy", "--", "Paste"}},
        {{"--", "--"}, {}},
        {{}, {}},
    };
    for (const auto& entry : cases) {
        QMenu menu;
        fill(menu, entry.before);
        VeldaneMenuChrome::stripJunk(&menu);
        EXPECT_EQ(titles(menu), entry.after) << entry.before.join(QLatin1Char('|')).toStdString();
    }
}

TEST(VeldaneMenuChromeTest, MenuBarLosesItsFormatMenuAndKeepsEverythingElseTidy) {
    QMenuBar bar;
    QMenu* edit = bar.addMenu(QStringLiteral("Edit"));
    fill(*edit, {"Copy", "--", "Emoji & Symbols"});
    bar.addMenu(QStringLiteral("Format"));
    bar.addMenu(QStringLiteral("Formatting"));
    bar.addAction(QStringLiteral("Plain item"));

    // "Format" goes but "Formatting" stays, so top-level menus are matched on the whole title. The
    // Edit submenu is pruned too, and its separator goes because it would end the menu.
    VeldaneMenuChrome::sanitizeMenuBar(&bar);

    QStringList top;
    for (const QAction* action : bar.actions()) {
        top.append(action->text());
    }
    EXPECT_EQ(top, (QStringList{"Edit", "Formatting", "Plain item"}));
    EXPECT_EQ(titles(*edit), QStringList{"Copy"});
}

TEST(VeldaneMenuChromeTest, MenusAreStrippedAgainEachTimeTheyOpenAfterTheirOwnUpdate) {
    QMenuBar bar;
    QMenu* edit = bar.addMenu(QStringLiteral("Edit"));
    int ownUpdates = 0;
    // Whoever fills the menu before it opens still gets to do so, and adds junk back.
    QObject::connect(edit, &QMenu::aboutToShow, edit, [&] {
        ++ownUpdates;
        edit->addAction(QStringLiteral("Writing Tools"));
    });

    VeldaneMenuChrome::sanitizeMenuBar(&bar);
    // Called twice on purpose. The counts below show that the second pass adds no second hook.
    VeldaneMenuChrome::sanitizeMenuBar(&bar);
    Q_EMIT edit->aboutToShow();

    EXPECT_EQ(ownUpdates, 1);
    EXPECT_TRUE(titles(*edit).isEmpty());
    // A second pass hooked nothing twice: one more opening strips once more, still clean.
    edit->addAction(QStringLiteral("Copy"));
    Q_EMIT edit->aboutToShow();
    EXPECT_EQ(titles(*edit), QStringList{"Copy"});
}

} // namespace
