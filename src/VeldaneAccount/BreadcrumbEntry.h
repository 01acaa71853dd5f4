#pragma once

#include <QJsonObject>
#include <QString>

// One step that led up to an error report, as the reporting code describes it; copied into the
// report as it was given.
struct BreadcrumbEntry {
    QString ts;
    QString level;
    QString category;
    QString msg;

    bool operator==(const BreadcrumbEntry& other) const = default;
    // The members "ts", "level", "category" and "msg", always all four.
    QJsonObject toJson() const;
};
