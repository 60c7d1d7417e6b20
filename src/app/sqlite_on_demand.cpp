// SQLite, loaded the first time the program calls it. Most commands start and
// end in a few milliseconds, and many of them never open a table (--version,
// --help, a comparison run again that finds every table as it was): loading
// the library at start, and binding its two and a half thousand symbols, took
// a good share of that. The executable defines each SQLite function it calls;
// the first call of any of them loads the library (the one the loader would
// have found) and the function forwards to the library's own.
//
// The window module links SQLite as usual; the loader maps one copy of the
// library for both, so that one process never holds two copies that lock the
// same files.
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

#include <sqlite3.h>

namespace {

constexpr const char* k_library = "libsqlite3.so.0";

void* library() {
    static void* const handle = [] {
        void* h = ::dlopen(k_library, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            // Nothing can be read or written without it; the package depends
            // on it, so this is a broken installation.
            std::fprintf(stderr, "dircomp: cannot load SQLite (%s): %s\n", k_library, ::dlerror());
            ::_exit(2);
        }
        return h;
    }();
    return handle;
}

template <class F>
F symbol(const char* name) {
    void* f = ::dlsym(library(), name);
    if (!f) {
        std::fprintf(stderr, "dircomp: the SQLite library %s has no %s\n", k_library, name);
        ::_exit(2);
    }
    return reinterpret_cast<F>(f);
}

}  // namespace

// Each function looks its own up once (a thread-safe static), then calls it.
#define DIRCOMP_SQLITE(ret, name, params, args)                 \
    ret name params {                                           \
        static const auto f = symbol<decltype(&(name))>(#name); \
        return f args;                                          \
    }

DIRCOMP_SQLITE(int, sqlite3_bind_blob64,
               (sqlite3_stmt * s, int i, const void* p, sqlite3_uint64 n, void (*d)(void*)),
               (s, i, p, n, d))
DIRCOMP_SQLITE(int, sqlite3_bind_double, (sqlite3_stmt * s, int i, double v), (s, i, v))
DIRCOMP_SQLITE(int, sqlite3_bind_int64, (sqlite3_stmt * s, int i, sqlite3_int64 v), (s, i, v))
DIRCOMP_SQLITE(int, sqlite3_bind_null, (sqlite3_stmt * s, int i), (s, i))
DIRCOMP_SQLITE(int, sqlite3_bind_text64,
               (sqlite3_stmt * s, int i, const char* p, sqlite3_uint64 n, void (*d)(void*),
                unsigned char encoding),
               (s, i, p, n, d, encoding))
DIRCOMP_SQLITE(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms))
DIRCOMP_SQLITE(sqlite3_int64, sqlite3_changes64, (sqlite3 * db), (db))
DIRCOMP_SQLITE(int, sqlite3_close_v2, (sqlite3 * db), (db))
DIRCOMP_SQLITE(const void*, sqlite3_column_blob, (sqlite3_stmt * s, int i), (s, i))
DIRCOMP_SQLITE(int, sqlite3_column_bytes, (sqlite3_stmt * s, int i), (s, i))
DIRCOMP_SQLITE(int, sqlite3_column_count, (sqlite3_stmt * s), (s))
DIRCOMP_SQLITE(double, sqlite3_column_double, (sqlite3_stmt * s, int i), (s, i))
DIRCOMP_SQLITE(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * s, int i), (s, i))
DIRCOMP_SQLITE(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * s, int i), (s, i))
DIRCOMP_SQLITE(int, sqlite3_column_type, (sqlite3_stmt * s, int i), (s, i))
DIRCOMP_SQLITE(int, sqlite3_create_function,
               (sqlite3 * db, const char* name, int n, int encoding, void* data,
                void (*fn)(sqlite3_context*, int, sqlite3_value**),
                void (*step)(sqlite3_context*, int, sqlite3_value**),
                void (*final)(sqlite3_context*)),
               (db, name, n, encoding, data, fn, step, final))
DIRCOMP_SQLITE(const char*, sqlite3_db_filename, (sqlite3 * db, const char* name), (db, name))
DIRCOMP_SQLITE(int, sqlite3_db_readonly, (sqlite3 * db, const char* name), (db, name))
DIRCOMP_SQLITE(int, sqlite3_errcode, (sqlite3 * db), (db))
DIRCOMP_SQLITE(const char*, sqlite3_errmsg, (sqlite3 * db), (db))
DIRCOMP_SQLITE(const char*, sqlite3_errstr, (int rc), (rc))
DIRCOMP_SQLITE(int, sqlite3_exec,
               (sqlite3 * db, const char* sql, int (*row)(void*, int, char**, char**), void* data,
                char** message),
               (db, sql, row, data, message))
DIRCOMP_SQLITE(int, sqlite3_extended_result_codes, (sqlite3 * db, int on), (db, on))
DIRCOMP_SQLITE(int, sqlite3_finalize, (sqlite3_stmt * s), (s))
DIRCOMP_SQLITE(void, sqlite3_free, (void* p), (p))
DIRCOMP_SQLITE(int, sqlite3_libversion_number, (void), ())
DIRCOMP_SQLITE(int, sqlite3_open_v2, (const char* file, sqlite3** db, int flags, const char* vfs),
               (file, db, flags, vfs))
DIRCOMP_SQLITE(int, sqlite3_prepare_v2,
               (sqlite3 * db, const char* sql, int n, sqlite3_stmt** s, const char** tail),
               (db, sql, n, s, tail))
DIRCOMP_SQLITE(int, sqlite3_reset, (sqlite3_stmt * s), (s))
DIRCOMP_SQLITE(void, sqlite3_result_error, (sqlite3_context * c, const char* message, int n),
               (c, message, n))
DIRCOMP_SQLITE(void, sqlite3_result_int64, (sqlite3_context * c, sqlite3_int64 v), (c, v))
DIRCOMP_SQLITE(void, sqlite3_result_null, (sqlite3_context * c), (c))
DIRCOMP_SQLITE(void, sqlite3_result_text,
               (sqlite3_context * c, const char* p, int n, void (*d)(void*)), (c, p, n, d))
DIRCOMP_SQLITE(void, sqlite3_result_value, (sqlite3_context * c, sqlite3_value* v), (c, v))
DIRCOMP_SQLITE(int, sqlite3_step, (sqlite3_stmt * s), (s))
DIRCOMP_SQLITE(int, sqlite3_system_errno, (sqlite3 * db), (db))
DIRCOMP_SQLITE(int, sqlite3_table_column_metadata,
               (sqlite3 * db, const char* schema, const char* table, const char* column,
                char const** type, char const** collation, int* not_null, int* primary_key,
                int* autoincrement),
               (db, schema, table, column, type, collation, not_null, primary_key, autoincrement))
DIRCOMP_SQLITE(void*, sqlite3_user_data, (sqlite3_context * c), (c))
DIRCOMP_SQLITE(int, sqlite3_value_bytes, (sqlite3_value * v), (v))
DIRCOMP_SQLITE(int, sqlite3_value_int, (sqlite3_value * v), (v))
DIRCOMP_SQLITE(const unsigned char*, sqlite3_value_text, (sqlite3_value * v), (v))
DIRCOMP_SQLITE(int, sqlite3_value_type, (sqlite3_value * v), (v))

#undef DIRCOMP_SQLITE

// The one function of a variable argument list the program calls, with the
// two options it sets; any other is refused as SQLite refuses one it does not
// know.
int sqlite3_config(int option, ...) {
    using Config = int (*)(int, ...);
    static const auto f = symbol<Config>("sqlite3_config");
    va_list ap;
    va_start(ap, option);
    int rc = SQLITE_MISUSE;
    if (option == SQLITE_CONFIG_MEMSTATUS) {
        const int on = va_arg(ap, int);
        rc = f(option, on);
    } else if (option == SQLITE_CONFIG_PAGECACHE) {
        void* slots = va_arg(ap, void*);
        const int size = va_arg(ap, int);
        const int count = va_arg(ap, int);
        rc = f(option, slots, size, count);
    }
    va_end(ap);
    return rc;
}
