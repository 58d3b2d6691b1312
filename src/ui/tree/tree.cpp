/*
 * Builds a QTreeWidget from a pugixml document, each node showing its element's first attribute
 * value and keeping the element name as a tag. Nodes are found again by tag and by the captions of
 * their ancestors. Alarm levels are looked up in TProjects by walking those same captions up the
 * tree, and TAlarmColourDelegate paints a node's text in the colour of its level.
 */
#include "ui/tree/tree.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <stdexcept>

#include "acquisition/scheduler.h"

namespace tree {

// Empty for a null node.
QString Tag(const QTreeWidgetItem *node) { return node ? node->data(0, kTagRole).toString() : QString(); }

// n = 0 gives the node itself; null when the tree has fewer than n levels above the node.
QTreeWidgetItem *Ancestor(QTreeWidgetItem *node, int n) {
    for (int i = 0; i < n && node; ++i) node = node->parent();
    return node;
}

// Depth-first: a node is created before its element children, so an exception for a child without
// attributes leaves the part built so far in the tree. Text, comment and other non-element
// children are skipped.
void XMLToTree(const pugi::xml_node &element, QTreeWidgetItem *parent, QTreeWidget *tv) {
    const pugi::xml_attribute first = element.first_attribute();
    if (!first)
        throw std::runtime_error(std::string("The element ") + element.name() + " has no attribute to name its node");
    auto *node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tv);
    node->setText(0, QString::fromUtf8(first.value()));
    node->setData(0, kTagRole, QString::fromUtf8(element.name()));
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) XMLToTree(child, node, tv);
}

static int level(const QTreeWidgetItem *node) {
    int l = 0;
    for (auto *p = node->parent(); p; p = p->parent()) ++l;
    return l;
}

void BuildTree(QTreeWidget *tv, const pugi::xml_node &root) {
    tv->clear();
    // A configuration without a document (no file, or one that could not be
    // read, told at the start) shows an empty tree.
    if (!root) return;
    try {
        XMLToTree(root, nullptr, tv);
    } catch (...) {
        // What was built stays; open and select as far as it goes.
        for (QTreeWidgetItemIterator it(tv); *it; ++it)
            if (level(*it) < 2 && (*it)->childCount() > 0) (*it)->setExpanded(true);
        if (tv->topLevelItemCount() > 0) tv->setCurrentItem(tv->topLevelItem(0));
        // Rethrows, so the caller still learns of the failure after the partial tree has been
        // opened.
        throw;
    }
    // Nodes at levels 0 and 1 that have children are expanded, so the top of the configuration
    // shows its groups; the first top-level node becomes current.
    for (QTreeWidgetItemIterator it(tv); *it; ++it)
        if (level(*it) < 2 && (*it)->childCount() > 0) (*it)->setExpanded(true);
    if (tv->topLevelItemCount() > 0) tv->setCurrentItem(tv->topLevelItem(0));
}

// Only nodes with children are expanded, down the whole subtree; a null node does nothing.
void ExpandNodeRecursive(QTreeWidgetItem *node) {
    if (!node || node->childCount() == 0) return;
    node->setExpanded(true);
    for (int i = 0; i < node->childCount(); ++i) ExpandNodeRecursive(node->child(i));
}

void CollapseNodeRecursive(QTreeWidgetItem *node) {
    if (!node || node->childCount() == 0) return;
    node->setExpanded(false);
    for (int i = 0; i < node->childCount(); ++i) CollapseNodeRecursive(node->child(i));
}

// Highest level over the slots, stopping at 3.
static int deviceLevel(const TDevice &d) {
    // Status channels are read before sensor channels; the walk returns as soon as the highest
    // level seen reaches 3.
    int lev = 0;
    for (const auto &s : d.staChs_All4) {
        if (s.alarmLev > lev) lev = s.alarmLev;
        if (lev >= 3) return lev;
    }
    for (const auto &s : d.senChs_All32) {
        if (s.alarmLev > lev) lev = s.alarmLev;
        if (lev >= 3) return lev;
    }
    return lev;
}

// Returns -1 when the node, its tag, a needed ancestor or the matching project, device or channel
// is missing, and for any other tag. Matching goes by caption only.
int NodeAlarmLevel(const TProjects &projects, const QTreeWidgetItem *cnode) {
    // Ancestor takes a non-const node; the node is only read here.
    auto *node = const_cast<QTreeWidgetItem *>(cnode);
    if (!node) return -1;
    const QString tag = Tag(node);
    if (tag.isEmpty()) return -1;
    const QString caption = node->text(0);
    if (tag == QLatin1String("STA_XXX") || tag == QLatin1String("SEN_XXX")) {
        // A channel sits under a channel group under its device, which sits under the devices
        // group of its project: two levels up to the device, four to the project.
        auto *dev = Ancestor(node, 2), *prj = Ancestor(node, 4);
        if (!dev || !prj) return -1;
        const bool sta = tag == QLatin1String("STA_XXX");
        for (const auto &p : projects) {
            if (p.name != prj->text(0)) continue;
            for (const auto &d : p.devs) {
                if (d.name != dev->text(0)) continue;
                if (sta) {
                    for (const auto &s : d.staChs_All4)
                        if (s.name == caption) return s.alarmLev;
                } else {
                    for (const auto &s : d.senChs_All32)
                        if (s.name == caption) return s.alarmLev;
                }
            }
        }
        return -1;
    }
    if (tag == QLatin1String("DEV_XXX")) {
        // A device's project is two levels up, above the devices group.
        auto *prj = Ancestor(node, 2);
        if (!prj) return -1;
        for (const auto &p : projects) {
            if (p.name != prj->text(0)) continue;
            for (const auto &d : p.devs)
                if (d.name == caption) return deviceLevel(d);
        }
        return -1;
    }
    if (tag == QLatin1String("PRJ_XXX")) {
        for (const auto &p : projects) {
            if (p.name != caption) continue;
            // A project without devices gives -1, not 0.
            if (p.devs.empty()) return -1;
            int lev = 0;
            for (const auto &d : p.devs) {
                lev = std::max(lev, deviceLevel(d));
                if (lev >= 3) break;
            }
            return lev;
        }
        return -1;
    }
    return -1;
}

// Any other level, 0 and -1 included, gives an invalid colour, which the delegate takes as no
// colouring.
QColor AlarmColour(int level) {
    switch (level) {
    case 1: return QColor(0, 0, 255);
    case 2: return QColor(255, 165, 0);
    case 3: return QColor(255, 0, 0);
    default: return QColor();
    }
}

// Walks the tree in order and selects the first node that matches.
static bool selectFirst(QTreeWidget *tv, const std::function<bool(QTreeWidgetItem *)> &match, int expandAncestors,
                        bool expandSelf) {
    for (QTreeWidgetItemIterator it(tv); *it; ++it) {
        QTreeWidgetItem *n = *it;
        if (!match(n)) continue;
        for (int i = 1; i <= expandAncestors; ++i)
            if (auto *a = Ancestor(n, i)) a->setExpanded(true);
        tv->setCurrentItem(n);
        if (expandSelf && n->childCount() > 0) n->setExpanded(true);
        return true;
    }
    return false;
}

static bool captionIs(QTreeWidgetItem *n, int up, const QString &caption) {
    auto *a = Ancestor(n, up);
    return a && a->text(0) == caption;
}

bool SelectGroup_EMails(QTreeWidget *tv) {
    return selectFirst(
        tv, [](auto *n) { return Tag(n) == QLatin1String("EMAIL_SERVERS"); }, 1, true);
}
bool SelectGroup_Ftps(QTreeWidget *tv) {
    return selectFirst(
        tv, [](auto *n) { return Tag(n) == QLatin1String("FTP_SERVERS"); }, 1, true);
}
bool SelectGroup_Prjs(QTreeWidget *tv) {
    return selectFirst(
        tv, [](auto *n) { return Tag(n) == QLatin1String("PROJECTS"); }, 0, true);
}
// A devices group is matched by the caption of its parent, the project.
bool SelectGroup_Devs(QTreeWidget *tv, const QString &prjName) {
    return selectFirst(
        tv, [&](auto *n) { return Tag(n) == QLatin1String("DEVICES") && captionIs(n, 1, prjName); }, 1, true);
}
// The group's parent is the device, and the project is three levels up.
static bool selectChannelGroup(QTreeWidget *tv, const char *tag, const QString &prjName, const QString &devName) {
    return selectFirst(
        tv,
        [&](auto *n) { return Tag(n) == QLatin1String(tag) && captionIs(n, 1, devName) && captionIs(n, 3, prjName); },
        3, true);
}
bool SelectGroup_Stas(QTreeWidget *tv, const QString &prjName, const QString &devName) {
    return selectChannelGroup(tv, "STATUS_CHANNELS", prjName, devName);
}
bool SelectGroup_Sens(QTreeWidget *tv, const QString &prjName, const QString &devName) {
    return selectChannelGroup(tv, "SENSOR_CHANNELS", prjName, devName);
}
// Matches caption and tag; the two ancestors above are expanded.
static bool selectItem(QTreeWidget *tv, const char *tag, const QString &name) {
    return selectFirst(
        tv, [&](auto *n) { return n->text(0) == name && Tag(n) == QLatin1String(tag); }, 2, false);
}
bool SelectOneEMailServer(QTreeWidget *tv, const QString &sevName) { return selectItem(tv, "EML_XXX", sevName); }
bool SelectOneFtpServer(QTreeWidget *tv, const QString &sevName) { return selectItem(tv, "FTP_XXX", sevName); }
bool SelectOneProject(QTreeWidget *tv, const QString &prjName) { return selectItem(tv, "PRJ_XXX", prjName); }
// No tag is checked: any node with that caption whose grandparent carries the project's caption is
// selected.
bool SelectOneDevice(QTreeWidget *tv, const QString &prjName, const QString &devName) {
    return selectFirst(
        tv, [&](auto *n) { return n->text(0) == devName && captionIs(n, 2, prjName); }, 2, false);
}
bool SelectOneStaChannel(QTreeWidget *tv, const QString &prjName, const QString &devName, const QString &chName) {
    return selectFirst(
        tv, [&](auto *n) { return n->text(0) == chName && captionIs(n, 2, devName) && captionIs(n, 4, prjName); }, 4,
        false);
}
// Runs the status-channel search, which matches by caption and ancestors without a tag, so it
// finds sensor channels too.
bool SelectOneSenChannel(QTreeWidget *tv, const QString &prjName, const QString &devName, const QString &chName) {
    return SelectOneStaChannel(tv, prjName, devName, chName);
}

}  // namespace tree

// The delegate is owned by the tree as its Qt parent.
TAlarmColourDelegate::TAlarmColourDelegate(QTreeWidget *tv, std::function<int(const QTreeWidgetItem *)> levelOf)
    : QStyledItemDelegate(tv), fTree(tv), fLevelOf(std::move(levelOf)) {}

void TAlarmColourDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Nothing is coloured while TimerTicks reads zero or without a level function; selected rows
    // keep the highlight text colour.
    if (TimerTicks.load() == 0 || !fLevelOf) return;
    if (option->state & QStyle::State_Selected) return;
    const QTreeWidgetItem *node = fTree->itemFromIndex(index);
    if (!node || tree::Tag(node).isEmpty()) return;
    // Only a valid colour, for levels 1 to 3, replaces the text colour.
    const QColor c = tree::AlarmColour(fLevelOf(node));
    if (c.isValid()) option->palette.setColor(QPalette::Text, c);
}
