// jex.hpp -- the Jex store for C++ callers: a thin, header-only C++17 layer
// over the C interface of jext.h.  Owned and borrowed stores (Store,
// StoreRef), owned results or Views, record walks (with the C interface's
// cursors), and the sticky code as a std::error_code (jex::Error, which also
// names the operation that failed and its argument; StoreError for those
// who want exceptions).  Every operation is one call (or a short, fixed
// sequence of calls) of the C interface, and the rules (the text format,
// the meaning of a code) are the library's: this layer asks it.  How to use
// it, and what makes a View or a walk stale: docs/cpp.md.
#ifndef JEX_JEX_HPP
#define JEX_JEX_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jex/jext.h"

namespace jex {

// ---- Return codes -----------------------------------------------------------

// The codes of jext.h by name, for comparing (ec == jex::Code::KeyEmpty).  A
// code without a name here still reads with its text: the category asks the
// library.  -1, -2 and -3 carry two meanings each (Check and Locate return
// them as results only).
enum class Code : std::int32_t {
    Ok = JEX_OK,
    Unusable = JEX_E_UNUSABLE,
    MissingBuffer = JEX_E_MISSING_BUFFER,
    BadSignature = JEX_E_BAD_SIGNATURE,
    SmallUnit = JEX_E_SMALL_UNIT,
    TooLarge = JEX_E_TOO_LARGE,
    NullText = JEX_E_NULL_TEXT,
    Malformed = JEX_E_MALFORMED,
    BadIndex = JEX_E_BAD_INDEX,
    KeyTooLong = JEX_E_KEY_TOO_LONG,
    KeyEmpty = JEX_E_KEY_EMPTY,
    KeyBadByte = JEX_E_KEY_BAD_BYTE,
    Unresolved = JEX_E_UNRESOLVED,
    ValueTooLong = JEX_E_VALUE_TOO_LONG,
    NullValue = JEX_E_NULL_VALUE,
    BadTableHeader = JEX_E_BAD_TABLE_HEADER,
    FileFailed = JEX_E_FILE_FAILED,
    ActivationFailed = JEX_E_ACTIVATION_FAILED,
};

// The meaning of a code, as the store library gives it (JexCodeText): never
// null; a number that is not a code gives the library's fixed text.
inline const char *Describe(Code code) noexcept {
    return JexCodeText(static_cast<std::int32_t>(code));
}

namespace detail {
class Category final : public std::error_category {
public:
    const char *name() const noexcept override { return "jex"; }
    std::string message(int value) const override { return JexCodeText(value); }
};
}  // namespace detail

// The category of every store code.
inline const std::error_category &StoreCategory() noexcept {
    static const detail::Category category;
    return category;
}

inline std::error_code make_error_code(Code code) noexcept {
    return {static_cast<int>(code), StoreCategory()};
}

inline std::error_code MakeError(std::int32_t code) noexcept {
    return {static_cast<int>(code), StoreCategory()};
}

}  // namespace jex

template <>
struct std::is_error_code_enum<jex::Code> : std::true_type {};

namespace jex {

// ---- Locating a fault in a text ---------------------------------------------

// Where a text stops being well-formed and why: JexFindFault of the store
// library, which JexValid applies too.  A NUL byte, which a Jex text never
// holds and which JexValid takes as the end of the text, is a fault of its
// own here, so the two agree on every text without NUL bytes.
enum class Fault : std::int32_t {
    None = JEX_FAULT_NONE,
    NoLeadingNewline = JEX_FAULT_NO_LEADING_NEWLINE,
    KeyNotEnded = JEX_FAULT_KEY_NOT_ENDED,
    SecondTilde = JEX_FAULT_SECOND_TILDE,
    BackquoteInKey = JEX_FAULT_BACKQUOTE_IN_KEY,
    BadEscape = JEX_FAULT_BAD_ESCAPE,
    NulByte = JEX_FAULT_NUL_BYTE,
};

// The library's text of a fault (JexFaultText), never null.
inline const char *Describe(Fault fault) noexcept {
    return JexFaultText(static_cast<std::int32_t>(fault));
}

struct TextFault {
    Fault fault = Fault::None;
    std::size_t offset = 0;  // the byte at which the text stops being well-formed
                             // (the text's length when it ends too early)
    std::size_t record = 0;  // where the record that holds it starts
    explicit operator bool() const noexcept { return fault != Fault::None; }
};

inline TextFault FindTextFault(std::string_view text) noexcept {
    JexTextFault where;
    // data() of an empty view may be null, which the library takes as no text.
    JexFindFault(text.empty() ? "" : text.data(), text.size(), &where);
    return {static_cast<Fault>(where.fault), where.offset, where.record};
}

// ---- Errors that say what failed -----------------------------------------------

namespace detail {
struct Failure {
    const char *operation;  // the StoreRef method, a literal
    std::string argument;   // the key, path, prefix, table or file name it was given
    bool hasArgument;       // false for a method that takes none
    std::string why;        // for a refused text: where and why, else empty
};
}  // namespace detail

// A store code with the operation that set it and what that operation was
// given: what every StoreRef method that reports a code returns, and what
// error() and takeError() give.  It is a std::error_code (test it, compare
// it with a Code, take its message()); what() is the whole sentence, for
// example put("a~~b"): -201: the key (or table name) is empty.
class Error : public std::error_code {
public:
    Error() noexcept : std::error_code(MakeError(0)) {}  // success, in the store's category
    Error(std::error_code code, std::shared_ptr<const detail::Failure> failure) noexcept
        : std::error_code(code), failure_(code ? std::move(failure) : nullptr) {}
    // Empty when the code is 0, or was set outside this layer (a call on
    // raw()), or there was no memory to keep it.
    std::string_view operation() const noexcept {
        return failure_ ? std::string_view(failure_->operation) : std::string_view();
    }
    std::string_view argument() const noexcept {
        return failure_ ? std::string_view(failure_->argument) : std::string_view();
    }
    // For a text a checked load refused: "byte N: reason (in the record at
    // byte M)"; else empty.
    std::string_view why() const noexcept {
        return failure_ ? std::string_view(failure_->why) : std::string_view();
    }
    std::string what() const {
        std::string out = context().append(": ").append(message());
        if (!why().empty()) out.append(" (").append(why()).append(")");
        return out;
    }
    // The operation, its argument and the code: put("a~~b"): -201.
    std::string context() const {
        std::string out;
        if (failure_) {
            out.append(failure_->operation).append("(");
            if (failure_->hasArgument) out.append("\"").append(failure_->argument).append("\"");
            out.append("): ");
        }
        return out.append(std::to_string(value()));
    }
    // Throws StoreError when this is a failure: s.put(k, v).orThrow();
    inline void orThrow() const;

private:
    std::shared_ptr<const detail::Failure> failure_;
};

// The exception of those who want one: thrown by Error::orThrow() and
// StoreRef::raise(); what() is Error::what().
class StoreError : public std::system_error {
public:
    explicit StoreError(const Error &error)
        : std::system_error(error, error.context()), error_(error), what_(error.what()) {}
    const char *what() const noexcept override { return what_.c_str(); }
    const Error &error() const noexcept { return error_; }

private:
    Error error_;
    std::string what_;
};

inline void Error::orThrow() const {
    if (*this) throw StoreError(*this);
}

// ---- Byte runs ----------------------------------------------------------------

// A run of bytes held elsewhere: a value as bytes.  Made from a pointer and a
// count or from any contiguous range of std::byte (a C array, std::array,
// std::vector, a std::span under C++20), and usable as such a range.
class Bytes {
public:
    constexpr Bytes() noexcept = default;
    constexpr Bytes(const std::byte *data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <class Range,
              class = std::enable_if_t<
                  !std::is_same_v<std::remove_cv_t<Range>, Bytes> &&
                  std::is_convertible_v<decltype(std::data(std::declval<const Range &>())),
                                        const std::byte *>>>
    constexpr Bytes(const Range &range) noexcept  // NOLINT: converts like a span
        : data_(std::data(range)), size_(std::size(range)) {}

    constexpr const std::byte *data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr const std::byte *begin() const noexcept { return data_; }
    constexpr const std::byte *end() const noexcept { return data_ + size_; }
    constexpr const std::byte &operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    const std::byte *data_ = nullptr;
    std::size_t size_ = 0;
};

// ---- Views ------------------------------------------------------------------

namespace detail {

// How often a store has been changed, as its wrappers see it.  One counter
// per store address, shared by every StoreRef and Store that wraps it (a
// copy, a second StoreRef made from the same Jext, the Store that owns it),
// so that a change through any of them makes every view of the store stale.
// Views keep the counter alive: a view outliving every wrapper of its store
// still answers current() (false), it only hands out no bytes.
struct Generation {
    std::uint64_t count = 0;
};

// A lock held for one lookup in the map (and the insertion of a missing
// entry).  Not std::mutex: the C++ runtime of a mingw-w64 compiler of the
// win32 thread model (Debian's default i686-w64-mingw32-g++) has none, and
// every runtime has atomic_flag.  A waiting thread yields where the runtime
// can (a runtime without threads support only spins).
class SpinLock {
public:
    void lock() noexcept {
        while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() noexcept { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

class SpinGuard {
public:
    explicit SpinGuard(SpinLock &lock) noexcept : lock_(lock) { lock_.lock(); }
    ~SpinGuard() { lock_.unlock(); }
    SpinGuard(const SpinGuard &) = delete;
    SpinGuard &operator=(const SpinGuard &) = delete;

private:
    SpinLock &lock_;
};

// The counters of the stores wrapped at present, by address.  An entry goes
// with the last wrapper (and view) of its store.  Never destroyed, so that a
// wrapper with static storage may still end after it at exit.
class Generations {
public:
    // The counter of `store`, made if there is none; null without memory.
    static std::shared_ptr<Generation> Of(const Jext *store) noexcept {
        Generations &all = Instance();
        try {
            SpinGuard lock(all.lock_);
            std::weak_ptr<Generation> &slot = all.map_[store];
            std::shared_ptr<Generation> g = slot.lock();
            if (!g) {
                g = std::shared_ptr<Generation>(new Generation, [store](Generation *dead) {
                    Generations &registry = Instance();
                    {
                        SpinGuard guard(registry.lock_);
                        auto it = registry.map_.find(store);
                        // A later wrapper of the same address may have put
                        // its own counter here already.
                        if (it != registry.map_.end() && it->second.expired())
                            registry.map_.erase(it);
                    }
                    delete dead;
                });
                slot = g;
            }
            return g;
        } catch (...) {  // no memory for the entry or the counter
            return nullptr;
        }
    }

private:
    static Generations &Instance() noexcept {
        static Generations *all = new Generations;  // deliberately never freed
        return *all;
    }
    SpinLock lock_;
    std::unordered_map<const Jext *, std::weak_ptr<Generation>> map_;
};

}  // namespace detail

// Bytes inside a store's own buffers, valid until the store next changes:
// any operation through any StoreRef or Store of the same store counts (a
// call of the C interface on raw() cannot be seen, see raw()).  A stale view
// says so (current() is false) and hands out no bytes.  It converts to
// std::string_view, as its bytes() at that moment.
class View {
public:
    View() = default;
    bool current() const noexcept { return !gen_ || gen_->count == count_; }
    std::string_view bytes() const noexcept { return current() ? bytes_ : std::string_view(); }
    operator std::string_view() const noexcept { return bytes(); }  // NOLINT: like a string
    Bytes span() const noexcept {
        std::string_view b = bytes();
        return {reinterpret_cast<const std::byte *>(b.data()), b.size()};
    }
    std::string str() const { return std::string(bytes()); }
    std::size_t size() const noexcept { return bytes().size(); }
    bool empty() const noexcept { return bytes().empty(); }

private:
    friend class StoreRef;
    View(std::shared_ptr<const detail::Generation> gen, std::string_view bytes) noexcept
        : gen_(std::move(gen)), count_(gen_ ? gen_->count : 0), bytes_(bytes) {}
    std::shared_ptr<const detail::Generation> gen_;  // null: an empty view of nothing
    std::uint64_t count_ = 0;
    std::string_view bytes_;
};

namespace detail {

// A NUL-terminated copy of a key, prefix or file name.  `clean` is false
// when the bytes hold a NUL, which the C interface would take as the end.
class CString {
public:
    explicit CString(std::string_view s) : clean_(s.find('\0') == std::string_view::npos) {
        if (s.size() < sizeof small_) {
            if (!s.empty()) std::memcpy(small_, s.data(), s.size());
            small_[s.size()] = '\0';
            p_ = small_;
        } else {
            big_.assign(s);
            p_ = big_.c_str();
        }
    }
    CString(const CString &) = delete;
    CString &operator=(const CString &) = delete;
    const char *c_str() const noexcept { return p_; }
    bool clean() const noexcept { return clean_; }

private:
    char small_[128];
    std::string big_;
    const char *p_ = small_;
    bool clean_;
};

// The keys of a batch as the C calls take them: NUL-ended copies in one
// buffer and a pointer to each.  A key holding a NUL byte is not taken.
class CKeys {
public:
    explicit CKeys(std::size_t n) { starts_.reserve(n); }
    bool add(std::string_view key) {
        if (key.find('\0') != std::string_view::npos) return false;
        starts_.push_back(bytes_.size());
        bytes_.append(key);
        bytes_.push_back('\0');
        return true;
    }
    // The pointers to every key added, valid until the next add.
    const char *const *pointers() {
        ptrs_.resize(starts_.size());
        for (std::size_t i = 0; i < starts_.size(); ++i) ptrs_[i] = bytes_.data() + starts_[i];
        return ptrs_.data();
    }

private:
    std::string bytes_;
    std::vector<std::size_t> starts_;
    std::vector<const char *> ptrs_;
};

inline std::int32_t Count(std::size_t n) noexcept {
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    return n > kMax ? -1 : static_cast<std::int32_t>(n);
}

}  // namespace detail

// ---- Walking the records ------------------------------------------------------

// One record: its key and its own value, decoded as getFlat gives it (the
// first item of a list) but never inherited from a parent.
struct Entry {
    std::string key;
    std::string value;
};

// The records of a store in text order (every record, a key written twice
// included), or those of one family: the prefix itself and the keys below
// "prefix|".  Made by StoreRef::records() and family(); for range-for:
//
//     for (const auto &[key, value] : store.records()) ...
//
// A walk reads the store's text in place: any change to the store (through
// any StoreRef or Store of it) invalidates it.  An iterator never reads past
// such a change: its next step ends the walk instead, and cut() says so.  A
// store with an error pending walks nothing; error() gives that code.
class Records {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry *;
        using reference = const Entry &;

        iterator() = default;
        const Entry &operator*() const noexcept { return record_; }
        const Entry *operator->() const noexcept { return &record_; }
        iterator &operator++() {
            step();
            return *this;
        }
        void operator++(int) { step(); }
        friend bool operator==(const iterator &a, const iterator &b) noexcept {
            return a.at_ == b.at_;
        }
        friend bool operator!=(const iterator &a, const iterator &b) noexcept { return !(a == b); }

    private:
        friend class Records;
        static constexpr std::size_t kEnd = std::numeric_limits<std::size_t>::max();
        iterator(Records *walk, bool begin) : walk_(walk), at_(begin ? 0 : kEnd) {
            if (begin && RecordWalkBegin(walk->j_, &cursor_,
                                         walk->prefix_ ? walk->prefix_->c_str() : nullptr) != 0)
                at_ = kEnd;
            step();
        }

        // Moves to the next record of the walk (the C cursor), or to the end.
        void step() {
            if (at_ == kEnd) return;
            if (!walk_->current()) {
                walk_->cut_ = true;
                at_ = kEnd;
                return;
            }
            if (RecordWalkNext(&cursor_) != 1) {
                at_ = kEnd;
                return;
            }
            ++at_;
            record_.key.assign(cursor_.key, static_cast<std::size_t>(cursor_.keyLen));
            JexItemWalk items;
            ItemWalkBegin(&items, cursor_.value, cursor_.valueLen);
            record_.value.clear();
            if (ItemWalkNext(&items) == 1 && items.itemLen > 0) {  // the first item
                record_.value.resize(static_cast<std::size_t>(items.itemLen));
                record_.value.resize(static_cast<std::size_t>(
                    JexUnescape(record_.value.data(), items.item, items.itemLen)));
            }
        }

        Records *walk_ = nullptr;
        std::size_t at_ = kEnd;  // how many records were met, or kEnd
        JexRecordWalk cursor_{};
        Entry record_;
    };

    // A walk from the start.  Each begin() starts again (if the store has not
    // changed since the walk was made).
    iterator begin() {
        cut_ = false;
        if (!gen_) return end();
        return iterator(this, true);
    }
    iterator end() noexcept { return iterator(); }
    // The store is as it was when the walk was made.
    bool current() const noexcept { return !gen_ || gen_->count == count_; }
    // A walk was ended early because the store changed under it.
    bool cut() const noexcept { return cut_; }
    std::error_code error() const noexcept { return error_; }

private:
    friend class StoreRef;
    Records(std::shared_ptr<const detail::Generation> gen, Jext *j,
            std::optional<std::string> prefix, std::error_code error)
        : gen_(std::move(gen)),
          count_(gen_ ? gen_->count : 0),
          j_(j),
          prefix_(std::move(prefix)),
          error_(error) {}

    std::shared_ptr<const detail::Generation> gen_;  // null: nothing to walk
    std::uint64_t count_ = 0;
    Jext *j_ = nullptr;
    std::optional<std::string> prefix_;
    std::error_code error_;
    bool cut_ = false;
};

// ---- Borrowed store -----------------------------------------------------------

// The operations of a store that somebody else owns.  Each method names the
// C operation it calls; the C header documents the codes.
class StoreRef {
public:
    // Borrows `store` (which must outlive this object).  A null store acts as
    // a store that is not usable.
    explicit StoreRef(Jext *store) noexcept
        : j_(store), gen_(store != nullptr ? detail::Generations::Of(store) : nullptr) {}
    // Copying borrows the same store, and shares its change counter: a change
    // through either makes the views of both stale.  Assignment is left out:
    // through a reference to the StoreRef part of a Store it would swap out
    // the store that the Store owns.
    StoreRef(const StoreRef &) = default;
    StoreRef &operator=(const StoreRef &) = delete;

    // The C store, for any operation this layer does not wrap.  Never null.
    // Counts as a change: views made before it are stale.  Calls of the C
    // interface made on the pointer later are not seen by views made after
    // it: take those views again after such calls.
    Jext *raw() noexcept { return op(); }
    bool holds() const noexcept { return j_ != nullptr; }
    bool usable() const noexcept {
        const Jext *j = peek();
        return j->text != nullptr && j->value != nullptr && j->items != nullptr;
    }
    [[nodiscard]] Code check() const noexcept { return static_cast<Code>(Check(peek())); }

    // ---- The sticky code
    Code code() const noexcept { return static_cast<Code>(peek()->rtCode); }
    // The pending code, with the first operation of this wrapper that failed
    // since the code was last taken.
    Error error() const noexcept {
        const Jext *j = peek();
        if (j->rtCode >= 0) return {};
        return {MakeError(j->rtCode), failure_ ? failure_ : Failed(name_, argument_, hasArgument_)};
    }
    bool ok() const noexcept { return peek()->rtCode >= 0; }
    // Reads and resets the pending code: ignoring the result loses the error.
    [[nodiscard]] Error takeError() noexcept {  // getRtCode
        Error e = error();
        getRtCode(p());
        failure_.reset();
        name_ = nullptr;
        return e;
    }
    // For callers who want exceptions, after any call: takes the pending
    // code and throws it as a StoreError.  Methods that return an Error
    // throw through orThrow(): s.put(k, v).orThrow().
    void raise() {
        if (peek()->rtCode < 0) throw StoreError(takeError());
    }

    // ---- Limits and options
    std::int32_t maxLen() noexcept { return getMaxLen(op()); }
    Error setMaxLen(std::int32_t n) noexcept { return done("setMaxLen", ::setMaxLen, n); }
    std::int32_t maxValueLen() noexcept { return getMaxValueLen(op()); }
    Error setMaxValueLen(std::int32_t n) noexcept {
        return done("setMaxValueLen", ::setMaxValueLen, n);
    }
    std::int32_t maxItems() noexcept { return getMaxArrayItemNum(op()); }
    Error setMaxItems(std::int32_t n) noexcept {
        return done("setMaxItems", setMaxArrayItemNum, n);
    }
    bool option(std::int32_t mask) noexcept { return getOption(op(), mask) != 0; }
    Error setOption(std::int32_t mask, bool on) noexcept {
        ::setOption(op("setOption"), mask, on ? 1 : 0);
        return error();
    }

    // ---- Whole text and files
    View text() noexcept {  // getJex
        Jext *j = op();
        const char *t = getJex(j);
        std::int32_t n = getLen(j);
        return make(n > 0 ? std::string_view(t, static_cast<std::size_t>(n)) : std::string_view());
    }
    std::string textCopy() { return text().str(); }
    std::int32_t length() noexcept { return getLen(op()); }
    // setJexN.  Bytes after a NUL byte are kept but, as in C, no operation
    // reads past the first NUL.
    Error setText(std::string_view text) noexcept {
        Jext *j = op("setText");
        std::int32_t n = detail::Count(text.size());
        if (n < 0) return refuse(j, Code::TooLarge);
        setJexN(j, text.data() != nullptr ? text.data() : "", n);
        return error();
    }
    Error clear() noexcept { return done("clear", Clear); }
    // The checked forms, for text from outside: a text that is not
    // well-formed is refused with -102 and the store is left as it was;
    // error().why() (and `fault`, when given) says at which byte and why.
    // setText and load take any bytes, as the store does.
    Error setTextChecked(std::string_view text, TextFault *fault = nullptr) noexcept {
        Jext *j = op("setTextChecked");
        TextFault found = FindTextFault(text);
        if (fault != nullptr) *fault = found;
        if (found) return refuseText(j, found);
        std::int32_t n = detail::Count(text.size());
        if (n < 0) return refuse(j, Code::TooLarge);
        setJexN(j, text.data() != nullptr ? text.data() : "", n);
        return error();
    }
    // As load, into a store of its own first.  A NUL byte in the file (where
    // the store stops reading) is a fault too.
    Error loadChecked(const std::filesystem::path &fileName, TextFault *fault = nullptr) noexcept {
        if (fault != nullptr) *fault = {};
        Jext temporary{};
        JextInit(&temporary, 0);
        ::setMaxLen(&temporary, p()->maxLen);
        Error e = StoreRef(&temporary).file("loadChecked", fileName, &JexLoad);
        std::string narrow;
        try {
            narrow = fileName.string();
        } catch (...) {  // named by the failure of the load above
        }
        Jext *j = op("loadChecked", narrow);
        if (e) {
            JextTeardown(&temporary);
            return refuse(j, static_cast<Code>(e.value()));
        }
        std::string_view text(getJex(&temporary), static_cast<std::size_t>(getLen(&temporary)));
        TextFault found = FindTextFault(text);
        std::error_code sizeError;
        std::uintmax_t size = std::filesystem::file_size(fileName, sizeError);
        if (!found && !sizeError && size > text.size())
            found = {Fault::NulByte, text.size(),
                     text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n')};
        if (fault != nullptr) *fault = found;
        if (found) {
            JextTeardown(&temporary);
            return refuseText(j, found);
        }
        setJexN(j, text.empty() ? "" : text.data(), getLen(&temporary));
        JextTeardown(&temporary);
        return error();
    }
    // JexLoad / JexDump.  The name reaches the C interface in the narrow
    // form of the path (its bytes on POSIX, the ANSI code page on Windows);
    // a name that has no such form, or holds a NUL, is refused with -500.
    Error load(const std::filesystem::path &fileName) noexcept {
        return file("load", fileName, &JexLoad);
    }
    Error dump(const std::filesystem::path &fileName) noexcept {
        return file("dump", fileName, &JexDump);
    }

    // ---- Single keys (nested paths and fallback as the store's options say)
    // get gives the empty value both for a key without a record and for a
    // record with an empty value (and while an error is pending); find tells
    // them apart.
    [[nodiscard]] std::string get(std::string_view key) { return getView(key).str(); }
    [[nodiscard]] View getView(std::string_view key) noexcept { return read("get", key, &KeyGet); }
    [[nodiscard]] std::string getFlat(std::string_view key) {
        return read("getFlat", key, &KeyGetFlat).str();
    }
    // The value get gives, or nothing when no record answers the lookup: not
    // the key's own, nor (fallback) a parent's, at the level its nested path
    // leads to.  An empty record answers with the empty value.  Nothing also
    // when the call fails (a bad key, an error pending): then code() is
    // negative, so a caller that must tell "missing" from "failed" checks it.
    [[nodiscard]] std::optional<std::string> find(std::string_view key) {
        std::optional<View> v = findView(key);
        if (!v) return std::nullopt;
        return v->str();
    }
    [[nodiscard]] std::optional<View> findView(std::string_view key) {
        Jext *j = op("find", key);
        detail::CString k(key);
        if (!k.clean()) return refuse(j, Code::KeyBadByte), std::nullopt;
        const char *v = KeyGet(j, k.c_str());
        if (j->rtCode < 0) return std::nullopt;
        if (j->valueLen > 0)
            return make(std::string_view(v, static_cast<std::size_t>(j->valueLen)));
        if (!Answered(j, key)) return std::nullopt;
        return make({});
    }
    std::int32_t getInt(std::string_view key) noexcept {  // KeyGetInteger
        Jext *j = op("getInt", key);
        detail::CString k(key);
        if (!k.clean()) return refuse(j, Code::KeyBadByte), 0;
        return KeyGetInteger(j, k.c_str());
    }
    bool has(std::string_view key) noexcept {  // KeyIfDef
        Jext *j = op("has", key);
        detail::CString k(key);
        if (!k.clean()) return refuse(j, Code::KeyBadByte), false;
        return KeyIfDef(j, k.c_str()) != 0;
    }
    Error put(std::string_view key, std::string_view value) noexcept {
        return write("put", key, value, &KeyPut);
    }
    Error put(std::string_view key, Bytes value) noexcept {
        return write("put", key, AsChars(value), &KeyPut);
    }
    Error putFlat(std::string_view key, std::string_view value) noexcept {
        return write("putFlat", key, value, &KeyPutFlat);
    }
    Error putInt(std::string_view key, std::int32_t v) noexcept {  // KeyPutInteger
        Jext *j = op("putInt", key);
        detail::CString k(key);
        if (!k.clean()) return refuse(j, Code::KeyBadByte);
        KeyPutInteger(j, k.c_str(), v);
        return error();
    }
    // KeyPutMany: every pair, leaving the text that put of each in turn
    // would leave, in one pass over the text; on a failure the text is as it
    // was.  A key holding a NUL byte is refused with -202.
    Error putMany(const std::vector<std::pair<std::string_view, std::string_view>> &pairs) {
        Jext *j = op("putMany");
        detail::CKeys keys(pairs.size());
        std::vector<const char *> valuePtrs;
        std::vector<std::int32_t> lengths;
        for (const auto &[key, value] : pairs) {
            if (!keys.add(key)) return refuse(j, Code::KeyBadByte);
            std::int32_t n = detail::Count(value.size());
            if (n < 0) return refuse(j, Code::ValueTooLong);
            valuePtrs.push_back(value.data() != nullptr ? value.data() : "");
            lengths.push_back(n);
        }
        std::int32_t n = detail::Count(pairs.size());
        if (n < 0) return refuse(j, Code::TooLarge);
        KeyPutMany(j, n, keys.pointers(), valuePtrs.data(), lengths.data());
        return error();
    }
    // KeyGetMany: the value get gives for each key, in the order asked, with
    // one pass over the text for the keys that are not nested paths.  Empty
    // values all round while an error is pending or when the call fails.
    std::vector<std::string> getMany(const std::vector<std::string_view> &keys) {
        Jext *j = op("getMany");
        std::vector<std::string> out(keys.size());
        detail::CKeys held(keys.size());
        for (std::string_view k : keys)
            if (!held.add(k)) return refuse(j, Code::KeyBadByte), out;
        std::int32_t n = detail::Count(keys.size());
        if (n < 0) return refuse(j, Code::TooLarge), out;
        std::vector<std::int32_t> lengths(keys.size());
        char *values = KeyGetMany(j, n, held.pointers(), lengths.data());
        std::size_t at = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            out[i].assign(values + at, static_cast<std::size_t>(lengths[i]));
            at += static_cast<std::size_t>(lengths[i]);
        }
        CopyFree(values);
        return out;
    }
    // KeyRemovePath: a nested path removes its innermost key, reached
    // through each level's own records (never inherited), and each
    // enclosing key it leaves empty.
    Error remove(std::string_view key) noexcept {
        Jext *j = op("remove", key);
        detail::CString k(key);
        if (!k.clean()) return refuse(j, Code::KeyBadByte);
        KeyRemovePath(j, k.c_str());
        return error();
    }

    // ---- Item lists, read and written by key
    // A nested path is followed: the operation runs on the level the path
    // leads to (see AtLevel), a write then puts that level back.
    std::string item(std::string_view key, std::int32_t index) {  // KeyGetM
        Jext *j = op("item", key);
        std::string out;
        AtLevel(j, key, false, [&](Jext *s, const char *k) {
            const char *v = KeyGetM(s, k, index);
            out.assign(v, static_cast<std::size_t>(s->valueLen > 0 ? s->valueLen : 0));
        });
        return out;
    }
    std::int32_t itemInt(std::string_view key, std::int32_t index) noexcept {
        Jext *j = op("itemInt", key);
        std::int32_t out = 0;
        AtLevel(j, key, false, [&](Jext *s, const char *k) { out = KeyGetMInteger(s, k, index); });
        return out;
    }
    Error putItem(std::string_view key, std::string_view value,
                  std::int32_t index) noexcept {  // KeyPutM
        Jext *j = op("putItem", key);
        std::int32_t n = detail::Count(value.size());
        if (n < 0) return refuse(j, Code::ValueTooLong);
        AtLevel(j, key, true, [&](Jext *s, const char *k) {
            KeyPutM(s, k, value.data() != nullptr ? value.data() : "", n, index);
        });
        return error();
    }
    Error putItemInt(std::string_view key, std::int32_t v, std::int32_t index) noexcept {
        Jext *j = op("putItemInt", key);
        AtLevel(j, key, true, [&](Jext *s, const char *k) { KeyPutMInteger(s, k, v, index); });
        return error();
    }
    Error putPair(std::string_view key, std::int32_t a, std::int32_t b) noexcept {
        Jext *j = op("putPair", key);
        AtLevel(j, key, true, [&](Jext *s, const char *k) { KeyPutPair(s, k, a, b); });
        return error();
    }
    std::pair<std::int32_t, std::int32_t> getPair(std::string_view key) noexcept {
        Jext *j = op("getPair", key);
        std::int32_t a = 0, b = 0;
        AtLevel(j, key, false, [&](Jext *s, const char *k) { KeyGetPair(s, k, &a, &b); });
        return {a, b};
    }
    // Every item of the key's list (ArrayFetch, then one item walk over
    // it), also beyond the store's item limit.  The list becomes the current
    // list (of this store; for a nested path, of the level's store, and this
    // store's current list is left as it was).
    std::vector<std::string> items(std::string_view key) {
        Jext *j = op("items", key);
        std::vector<std::string> out;
        AtLevel(j, key, false, [&](Jext *s, const char *k) {
            ArrayFetch(s, k);
            out = readList(s);
        });
        return out;
    }

    // KeyPutItems: the list of every item, built in one pass and saved under
    // the key; it stays the current list (for a nested path, the list of the
    // level's store, which is then put back along the path).
    Error putItems(std::string_view key, const std::vector<std::string_view> &list) {
        Jext *j = op("putItems", key);
        std::vector<const char *> ptrs;
        std::vector<std::int32_t> lengths;
        for (std::string_view item : list) {
            std::int32_t n = detail::Count(item.size());
            if (n < 0) return refuse(j, Code::ValueTooLong);
            ptrs.push_back(item.data() != nullptr ? item.data() : "");
            lengths.push_back(n);
        }
        std::int32_t n = detail::Count(list.size());
        if (n < 0) return refuse(j, Code::TooLarge);
        AtLevel(j, key, true,
                [&](Jext *s, const char *k) { KeyPutItems(s, k, n, ptrs.data(), lengths.data()); });
        return error();
    }

    // ---- The current list (ArrayNew/ArrayFetch ... ArraySave); also the
    // current row of a table, whose cells are its items.  The list is this
    // store's own: a nested path is refused with -300 (items and putItem
    // follow one).
    Error fetch(std::string_view key) noexcept {  // ArrayFetch
        Jext *j = op("fetch", key);
        detail::CString k(key);
        if (!k.clean()) return refuse(j, Code::KeyBadByte);
        if (IsPath(j, key)) return refuse(j, Code::Unresolved);
        ArrayFetch(j, k.c_str());
        return error();
    }
    Error newList() noexcept { return done("newList", ArrayNew); }
    std::int32_t save(std::string_view key) noexcept {  // ArraySave: the list's length
        Jext *j = op("save", key);
        detail::CString k(key);
        if (!k.clean()) return refuse(j, Code::KeyBadByte), 0;
        if (IsPath(j, key)) return refuse(j, Code::Unresolved), 0;
        return ArraySave(j, k.c_str());
    }
    std::string listItem(std::int32_t index) { return listView(index).str(); }
    View listView(std::int32_t index) noexcept {  // ArrayGet
        Jext *j = op("listItem");
        const char *v = ArrayGet(j, index);
        return make(j->valueLen > 0 ? std::string_view(v, static_cast<std::size_t>(j->valueLen))
                                    : std::string_view());
    }
    std::int32_t listItemInt(std::int32_t index) noexcept {
        return ArrayGetInteger(op("listItemInt"), index);
    }
    Error listPut(std::string_view value, std::int32_t index) noexcept {  // ArrayPut
        Jext *j = op("listPut");
        std::int32_t n = detail::Count(value.size());
        if (n < 0) return refuse(j, Code::ValueTooLong);
        ArrayPut(j, value.data() != nullptr ? value.data() : "", n, index);
        return error();
    }
    Error listPutInt(std::int32_t v, std::int32_t index) noexcept {
        ArrayPutInteger(op("listPutInt"), v, index);
        return error();
    }
    std::int32_t listCount() noexcept { return ArrayItemNum(op()); }
    Error listRemove(std::int32_t index) noexcept {
        return done("listRemove", ArrayRemoveItem, index);
    }

    // ---- Tables (cells: listItem / listPut on the current row)
    Error tableCreate(std::string_view name) noexcept {
        return table("tableCreate", name, &TableCreate);
    }
    Error tableOpen(std::string_view name) noexcept { return table("tableOpen", name, &TableOpen); }
    Error tableSave(std::int32_t columns, std::int32_t rows, std::int32_t first) noexcept {
        TableSave(op("tableSave"), columns, rows, first);
        return error();
    }
    std::int32_t tableColumns() const noexcept { return TableGetColNum(peek()); }
    std::int32_t tableRows() const noexcept { return TableGetRowNum(peek()); }
    std::int32_t tableStartRow() const noexcept { return TableGetStartRow(peek()); }
    Error rowFetch(std::int32_t row) noexcept { return done("rowFetch", TableFetchRow, row); }
    Error rowNew() noexcept { return done("rowNew", TableNewRow); }
    Error rowSave(std::int32_t row) noexcept {
        TableSaveRow(op("rowSave"), row);
        return error();
    }

    // ---- Keys as data
    // The key of every record, in text order, byte for byte (as KeyList
    // lists them), or of the prefix's family (as KeyListFamily): one walk
    // over the text (RecordWalkBegin), which leaves the current list alone.
    std::vector<std::string> keys() { return keyWalk(op("keys"), nullptr); }
    // A nested path lists the family at the level it leads to, each key
    // with the path before its last segment in front (so get takes it); a
    // path that ends in a tilde ("conf~") lists every key of that level.
    std::vector<std::string> keys(std::string_view prefix) {
        Jext *j = op("keys", prefix);
        std::vector<std::string> out;
        AtLevel(j, prefix, false, [&](Jext *s, const char *k) {
            out = keyWalk(s, s != j && *k == '\0' ? nullptr : k);
        });
        if (IsPath(j, prefix)) {
            std::string_view outer = prefix.substr(0, prefix.rfind('~') + 1);
            for (std::string &key : out) key.insert(0, outer);
        }
        return out;
    }
    // Every record, or a family's, walked in place (see Records).  A prefix
    // is checked as keys(prefix) checks it (and one holding a NUL byte is
    // refused with -202); a walk reads this store's own text, so a nested
    // path is refused with -300 (keys(path) lists a nested family).  A
    // refused prefix walks nothing.
    [[nodiscard]] Records records() { return walk(std::nullopt); }
    [[nodiscard]] Records family(std::string_view prefix) {
        Jext *j = op("family", prefix);
        detail::CString k(prefix);
        std::int32_t bad =
            k.clean() ? JexValidKey(k.c_str()) : static_cast<std::int32_t>(Code::KeyBadByte);
        if (bad == 0 && IsPath(j, prefix)) bad = static_cast<std::int32_t>(Code::Unresolved);
        if (bad != 0) {
            refuse(j, static_cast<Code>(bad));
            return walk(std::nullopt);
        }
        return walk(std::string(prefix));
    }

    // KeyCopy / KeyCopyFamily; the outcome is recorded in this store.  They
    // copy records of this store: a nested path is refused with -300.
    Error copyTo(StoreRef &destination, std::string_view key) noexcept {
        return copy("copyTo", destination, key, &KeyCopy);
    }
    Error copyFamilyTo(StoreRef &destination, std::string_view prefix) noexcept {
        return copy("copyFamilyTo", destination, prefix, &KeyCopyFamily);
    }

    // ---- Service binding
    // Locate's result (0, -1, -2, -3), never recorded.  A StoreRef without a
    // store binds nothing (-1).
    [[nodiscard]] Code locate(std::string_view libraryFile, std::string_view entryName) noexcept {
        detail::CString lib(libraryFile), entry(entryName);
        if (j_ == nullptr || !lib.clean() || !entry.clean()) return Code::Unusable;
        return static_cast<Code>(Locate(op(), lib.c_str(), entry.c_str()));
    }
    // CallJexi.  A command with a NUL byte is sent up to that byte.
    void call(std::string_view command) {
        detail::CString c(command);
        if (j_ != nullptr) CallJexi(op(), c.c_str());
    }
    void unlocate() noexcept {
        if (j_ != nullptr) Unlocate(op());
    }

protected:
    Jext *j_ = nullptr;
    // The store's change counter (null without a store, or without memory
    // for it: then views hand out no bytes at all).
    std::shared_ptr<detail::Generation> gen_;

    // Counts an operation: every view of the store made before it is stale.
    // A failure of the operation before it is kept (see Settle).
    Jext *op() noexcept {
        if (gen_) ++gen_->count;
        Settle();
        name_ = nullptr;
        return p();
    }
    // As op(), naming the operation and its argument for the Error that
    // reports its failure.  The argument is copied: a caller may take
    // error() after it is gone.
    Jext *op(const char *name, std::string_view argument) noexcept {
        Jext *j = op(name);
        hasArgument_ = true;
        try {
            argument_.assign(argument);
        } catch (...) {  // no memory: the name alone
            argument_.clear();
        }
        return j;
    }
    // As op(), for an operation that takes no key, name or file.
    Jext *op(const char *name) noexcept {
        Jext *j = op();
        name_ = name;
        hasArgument_ = false;
        argument_.clear();
        return j;
    }
    Jext *p() noexcept { return j_ != nullptr ? j_ : &idle_; }
    const Jext *peek() const noexcept { return j_ != nullptr ? j_ : &idle_; }
    // Lets go of the store (moved away or torn down): its views are stale.
    void forget() noexcept {
        if (gen_) ++gen_->count;
        gen_.reset();
        j_ = nullptr;
        idle_ = Jext{};
        failure_.reset();
        name_ = nullptr;
    }

private:
    Jext idle_{};  // stands in while no store is held: zero-filled, not usable
    // The operation under way (or the last one) and its argument, and the
    // first failure kept while its code is pending.
    const char *name_ = nullptr;
    std::string argument_;
    bool hasArgument_ = false;
    std::shared_ptr<const detail::Failure> failure_;

    static std::shared_ptr<const detail::Failure> Failed(const char *name,
                                                         const std::string &argument,
                                                         bool hasArgument) noexcept {
        if (name == nullptr) return nullptr;
        try {
            return std::make_shared<const detail::Failure>(
                detail::Failure{name, argument, hasArgument, {}});
        } catch (...) {  // no memory: the code alone
            return nullptr;
        }
    }
    // Before the next operation: a pending code keeps the operation that
    // failed first; a cleared one forgets it.
    void Settle() noexcept {
        if (peek()->rtCode >= 0)
            failure_.reset();
        else if (!failure_)
            failure_ = Failed(name_, argument_, hasArgument_);
    }

    // Whether the store reads `key` as a nested path.
    static bool IsPath(const Jext *j, std::string_view key) noexcept {
        return (j->options & JEX_OPT_NESTED) != 0 && key.find('~') != std::string_view::npos;
    }

    // Runs `f` on the store and the key, or, for a nested path, on the
    // level the path leads to and its last segment (PathLevelBegin); with
    // `write`, that level is then put back along the outer path
    // (PathLevelEnd).  A failure at the level is recorded in this store.
    template <class F>
    void AtLevel(Jext *j, std::string_view key, bool write, F f) {
        detail::CString k(key);
        if (!k.clean()) {
            refuse(j, Code::KeyBadByte);
            return;
        }
        JexPathLevel at;
        if (PathLevelBegin(j, k.c_str(), &at) == 0) f(at.store, at.key);
        PathLevelEnd(j, &at, write ? 1 : 0);
    }

    // A view of bytes in the store; without a counter to tell when they go
    // stale, no bytes.
    View make(std::string_view bytes) const noexcept { return gen_ ? View(gen_, bytes) : View(); }

    static std::string_view AsChars(Bytes bytes) noexcept {
        return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
    }

    // Refuses a text with -102, keeping where and why for error().why().
    Error refuseText(Jext *j, const TextFault &found) noexcept {
        bool fresh = j->rtCode >= 0;
        Error e = refuse(j, Code::Malformed);
        if (fresh && e == Code::Malformed && name_ != nullptr) {
            try {
                failure_ = std::make_shared<const detail::Failure>(detail::Failure{
                    name_, argument_, hasArgument_,
                    "byte " + std::to_string(found.offset) + ": " + Describe(found.fault) +
                        " (in the record at byte " + std::to_string(found.record) + ")"});
            } catch (...) {  // no memory: the code, operation and argument alone
            }
            return error();
        }
        return e;
    }

    // Records `code` as the store would: only while nothing is pending, and
    // -1 instead on a store that is not usable.
    Error refuse(Jext *j, Code code) noexcept {
        if (j->rtCode >= 0) {
            bool isUsable = j->text != nullptr && j->value != nullptr && j->items != nullptr;
            setRtCode(j, isUsable ? static_cast<std::int32_t>(code) : -1);
        }
        return error();
    }

    View read(const char *name, std::string_view key,
              char *(*lookup)(Jext *, const char *)) noexcept {
        Jext *j = op(name, key);
        detail::CString k(key);
        if (!k.clean()) return refuse(j, Code::KeyBadByte), make({});
        const char *v = lookup(j, k.c_str());
        return make(j->valueLen > 0 ? std::string_view(v, static_cast<std::size_t>(j->valueLen))
                                    : std::string_view());
    }

    Error write(const char *name, std::string_view key, std::string_view value,
                std::int32_t (*store)(Jext *, const char *, const char *, std::int32_t)) noexcept {
        Jext *j = op(name, key);
        detail::CString k(key);
        if (!k.clean()) return refuse(j, Code::KeyBadByte);
        std::int32_t n = detail::Count(value.size());
        if (n < 0) return refuse(j, Code::ValueTooLong);
        store(j, k.c_str(), value.data() != nullptr ? value.data() : "", n);
        return error();
    }

    Error table(const char *operation, std::string_view name,
                void (*f)(Jext *, const char *)) noexcept {
        Jext *j = op(operation, name);
        detail::CString n(name);
        if (!n.clean()) return refuse(j, Code::KeyBadByte);
        f(j, n.c_str());
        return error();
    }

    Error copy(const char *name, StoreRef &destination, std::string_view key,
               void (*f)(Jext *, Jext *, const char *)) noexcept {
        Jext *d = destination.op();
        Jext *j = op(name, key);
        detail::CString k(key);
        if (!k.clean()) return refuse(j, Code::KeyBadByte);
        if (IsPath(j, key)) return refuse(j, Code::Unresolved);
        f(j, d, k.c_str());
        return error();
    }

    // Whether a record answers get's lookup of `key` (whose value is empty):
    // the record of the key, or with fallback of a parent (the key cut at a
    // '|'), in the text its nested path leads to.  Nested levels are read
    // with fallback on, as the store reads them.
    bool Answered(Jext *j, std::string_view key) {
        bool fallback = (j->options & JEX_OPT_FALLBACK) != 0;
        std::string held;  // a nested level's text (the store's own is read in place)
        std::string_view level;
        std::string_view name = key;
        std::size_t tilde = key.rfind('~');
        if ((j->options & JEX_OPT_NESTED) != 0 && tilde != std::string_view::npos) {
            detail::CString parent(key.substr(0, tilde));
            const char *v = KeyGet(j, parent.c_str());
            if (j->rtCode < 0) return false;
            held.assign(v, static_cast<std::size_t>(j->valueLen > 0 ? j->valueLen : 0));
            level = held;
            name = key.substr(tilde + 1);
            fallback = true;
        } else {
            level = std::string_view(getJex(j), static_cast<std::size_t>(getLen(j)));
        }
        for (;;) {
            std::string record = "\n";
            record.append(name).push_back('~');
            if (level.find(record) != std::string_view::npos) return true;
            std::size_t bar = name.rfind('|');
            if (!fallback || bar == std::string_view::npos) return false;
            name = name.substr(0, bar);
        }
    }

    Records walk(std::optional<std::string> prefix) {
        Jext *j = op();
        if (j->rtCode < 0 || !gen_ || getLen(j) <= 0)
            return Records(nullptr, nullptr, std::move(prefix), error());
        return Records(gen_, j, std::move(prefix), error());
    }

    Error file(const char *name, const std::filesystem::path &fileName,
               void (*f)(Jext *, const char *)) noexcept {
        std::string narrow;
        try {
            narrow = fileName.string();
        } catch (...) {  // no narrow form, or no memory for it
            return refuse(op(name), Code::FileFailed);
        }
        Jext *j = op(name, narrow);
        if (narrow.find('\0') != std::string::npos) return refuse(j, Code::FileFailed);
        f(j, narrow.c_str());
        return error();
    }

    // Runs a C operation whose own result carries nothing the code does not,
    // and returns the code pending afterwards.
    template <class F, class... A>
    Error done(const char *name, F f, A... args) noexcept {
        f(op(name), args...);
        return error();
    }

    // Every item of the current list, decoded, in one walk.
    std::vector<std::string> readList(Jext *j) {
        std::vector<std::string> out;
        if (j->rtCode < 0) return out;
        JexItemWalk w;
        ItemWalkBegin(&w, j->items, detail::Count(std::strlen(j->items)));
        while (ItemWalkNext(&w) == 1) {
            std::string item(static_cast<std::size_t>(w.itemLen), '\0');
            item.resize(static_cast<std::size_t>(JexUnescape(item.data(), w.item, w.itemLen)));
            out.push_back(std::move(item));
        }
        return out;
    }

    // The keys of `j` (this store, or a level's), by one record walk.
    static std::vector<std::string> keyWalk(Jext *j, const char *prefix) {
        std::vector<std::string> out;
        JexRecordWalk w;
        if (RecordWalkBegin(j, &w, prefix) != 0) return out;
        while (RecordWalkNext(&w) == 1) out.emplace_back(w.key, static_cast<std::size_t>(w.keyLen));
        return out;
    }
};

// ---- Owned store -------------------------------------------------------------

class Store : public StoreRef {
public:
    // JextInit(store, unitSize).  Without memory the store is not usable and
    // code() is -1.
    Store() noexcept : Store(0) {}
    explicit Store(std::int32_t unitSize) noexcept : StoreRef(new (std::nothrow) Jext{}) {
        if (j_ != nullptr) JextInit(j_, unitSize);
    }
    // A new store holding `text` (setJexN); check code() or error().
    static Store FromText(std::string_view text) noexcept {
        Store s;
        s.setText(text);
        return s;
    }
    ~Store() { release(); }

    // The views of a moved store are stale (they were taken through the
    // other object); the store itself, its address and its counter move.
    Store(Store &&other) noexcept : StoreRef(nullptr) { take(other); }
    Store &operator=(Store &&other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

private:
    void take(Store &other) noexcept {
        j_ = other.j_;
        gen_ = other.gen_;
        other.forget();
    }
    void release() noexcept {
        if (j_ != nullptr) {
            JextTeardown(j_);
            delete j_;
        }
        forget();
    }
};

}  // namespace jex

#endif  // JEX_JEX_HPP
