// The configuration tree: one node per element of config.xml, captioned
// with the element's first attribute and tagged with the element's name;
// alarm colours of projects, devices and channels; selection by names.
#pragma once

#include <QColor>
#include <QString>
#include <QStyledItemDelegate>
#include <functional>
#include <pugixml.hpp>

#include "config/records.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace tree {

// The node's tag (the element name) is kept under this role.
constexpr int kTagRole = Qt::UserRole + 1;

QString Tag(const QTreeWidgetItem *node);
// The n-th ancestor (1 = parent); null when the node has no such ancestor.
QTreeWidgetItem *Ancestor(QTreeWidgetItem *node, int n);

// Adds the subtree of one element under parent (null: at the top level).
// An element without attributes cannot give a caption: throws
// std::runtime_error; the nodes made so far stay.
void XMLToTree(const pugi::xml_node &element, QTreeWidgetItem *parent, QTreeWidget *tv);
// Rebuilds the whole tree from the root element: root, DATASERVERS and
// PROJECTS open, the root selected. A null root (no document) leaves the
// tree empty.
void BuildTree(QTreeWidget *tv, const pugi::xml_node &root);

void ExpandNodeRecursive(QTreeWidgetItem *node);
void CollapseNodeRecursive(QTreeWidgetItem *node);

// The alarm level to draw a node in: -1 keeps the default colour.
int NodeAlarmLevel(const TProjects &projects, const QTreeWidgetItem *node);
// Font colour of an alarm level; invalid for level 0 and unknown levels.
QColor AlarmColour(int level);

// Selection by names; each selects the first node in tree order that
// matches, expanding the ancestors the routine names, and returns whether
// one matched (otherwise the selection stays).
bool SelectGroup_EMails(QTreeWidget *tv);
bool SelectGroup_Ftps(QTreeWidget *tv);
bool SelectGroup_Prjs(QTreeWidget *tv);
bool SelectGroup_Devs(QTreeWidget *tv, const QString &prjName);
bool SelectGroup_Stas(QTreeWidget *tv, const QString &prjName, const QString &devName);
bool SelectGroup_Sens(QTreeWidget *tv, const QString &prjName, const QString &devName);
bool SelectOneEMailServer(QTreeWidget *tv, const QString &sevName);
bool SelectOneFtpServer(QTreeWidget *tv, const QString &sevName);
bool SelectOneProject(QTreeWidget *tv, const QString &prjName);
bool SelectOneDevice(QTreeWidget *tv, const QString &prjName, const QString &devName);
bool SelectOneStaChannel(QTreeWidget *tv, const QString &prjName, const QString &devName, const QString &chName);
bool SelectOneSenChannel(QTreeWidget *tv, const QString &prjName, const QString &devName, const QString &chName);

}  // namespace tree

// Draws tree nodes in their alarm colours. levelOf returns the level of a
// node (-1 for the default colour); the selected node keeps the selection
// colours and nothing is coloured before the first scheduler tick.
class TAlarmColourDelegate : public QStyledItemDelegate {
public:
    TAlarmColourDelegate(QTreeWidget *tv, std::function<int(const QTreeWidgetItem *)> levelOf);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    QTreeWidget *fTree;
    std::function<int(const QTreeWidgetItem *)> fLevelOf;
};
