#pragma once

#include <QString>

namespace korvex {

// Raises the first letter a to z of every space-separated word; everything else stays as typed,
// the spacing included.
QString NormalizeName(const QString& name);

}  // namespace korvex
