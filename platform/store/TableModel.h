#pragma once

#include <QObject>

namespace ruvo::store {
// Placeholder: to be built (the grid's model over a table).
class TableModel : public QObject {
public:
    using QObject::QObject;
};
}  // namespace ruvo::store
