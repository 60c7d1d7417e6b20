// The records of a result list as the printer reads them: from the records in
// memory when this process wrote the table and it is unchanged since
// (table_memo.h), else from the table file. Both give the same rows, field
// for field, so every format prints the same bytes from either.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "host/os/result.h"
#include "host/tables/catalog.h"
#include "host/tables/fields.h"

namespace dircomp {

// One record as printed: the fields of the file list (the listed ones of
// host::k_fields, in its order) as texts, a number field as its number's
// text. A field the table lacks is blank. The texts are valid only during the
// call that hands the row over.
struct ListRow {
    enum Field { Name, Size, Attributes, Date, Time };
    static constexpr int Fields = static_cast<int>(host::k_listed_fields);
    std::string_view text[Fields];
    bool blank[Fields] = {};
};
static_assert(ListRow::Name == static_cast<int>(host::FieldId::Name) &&
              ListRow::Time == static_cast<int>(host::FieldId::Time));

// Whether the lists print field `k` as a number.
constexpr bool printed_as_number(int k) {
    return host::k_fields[k].printed == host::Printed::Number;
}

class RowSource {
  public:
    using Sink = std::function<void(const ListRow&)>;

    virtual ~RowSource() = default;
    virtual std::size_t rows() const = 0;
    // Hands `sink` every record, in order; may be called again.
    virtual host::Status read(const Sink& sink) const = 0;
    // True when the rows come from memory, not from the file.
    virtual bool in_memory() const = 0;
};

// The rows of the table file `file`: from memory when `tables` holds the
// table as it is on disk (or as it is being written), else from the file,
// which is opened now (an error when it cannot be).
host::Result<std::unique_ptr<RowSource>> list_rows(const std::filesystem::path& file,
                                                   host::Catalog& tables = host::written_tables());

}  // namespace dircomp
