// Reduction of a long series to what a chart of a given width can show: the
// points inside a visible x range, per pixel column the first, lowest,
// highest and last point, plus the nearest point outside each end so that the
// line runs to the edges. A range holding few points keeps them all.
#pragma once

#include <QPointF>
#include <vector>

// x ascending; y at least as long as x. buckets < 1 keeps every point.
std::vector<QPointF> DecimateForView(const std::vector<double> &x, const std::vector<double> &y, double x0, double x1,
                                     int buckets);
