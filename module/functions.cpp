/*
 * Builds one method record for each of the module's twelve functions, in Site order, and at
 * start-up turns each into a function object that is bound in the namespace and kept.
 * Two-parameter functions enter through entry<S, Body>, which gets the keyword-capable argument
 * pair and the constant Signature naming and kinding their parameters. bdecode and bencode take
 * one positional argument through single_argument. own_function compares an object only against
 * the kept objects, so it recognises nothing but what bind_function made.
 */
#include "functions.hpp"

#include "../decoder/decoder.hpp"
#include "../encoder/encoder.hpp"
#include "binding.hpp"
#include "calls.hpp"

namespace vorlaken {

namespace {

constexpr Signature reader(const char* name, Site site) {
    return {name,
            site,
            {&Runtime::id_x, &Runtime::id_f},
            {"x", "f"},
            {Param::exact, Param::int32},
            &PyBytes_Type};
}

constexpr Signature writer(const char* name, Site site, Param x_kind = Param::any) {
    return {name,        site, {&Runtime::id_x, &Runtime::id_r}, {"x", "r"}, {x_kind, Param::exact},
            &PyList_Type};
}

const Signature decode_int_sig = reader("decode_int", Site::decode_int);
const Signature decode_string_sig = reader("decode_string", Site::decode_string);
const Signature decode_list_sig = reader("decode_list", Site::decode_list);
const Signature decode_dict_sig = reader("decode_dict", Site::decode_dict);
const Signature encode_sig{
    "encode", Site::encode, {&Runtime::id_v, &Runtime::id_r}, {"v", "r"}, {Param::any, Param::any},
    nullptr};
const Signature encode_int_sig = writer("encode_int", Site::encode_int, Param::integer);
const Signature encode_bool_sig = writer("encode_bool", Site::encode_bool);
const Signature encode_string_sig = writer("encode_string", Site::encode_string);
const Signature encode_list_sig = writer("encode_list", Site::encode_list);
const Signature encode_dict_sig = writer("encode_dict", Site::encode_dict);

template <class F>
PyCFunction as_cfunction(F* fn) {
    // PyCFunction declares two parameters, while an entry taking keywords has three; going through
    // a generic function pointer keeps the compiler from warning about the cast, and the
    // interpreter calls the entry with the arity the record's flags announce.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

constexpr int with_keywords = METH_VARARGS | METH_KEYWORDS;

// A function's method record (name, entry point, flags, no documentation) and the function
// object start-up made from it (null until then).
struct Function {
    Site site;
    PyMethodDef def;
    PyObject* object = nullptr;
};

template <const Signature& S, auto Body>
constexpr Function two_parameters() {
    return {S.site, {S.name, as_cfunction(entry<S, Body>), with_keywords, nullptr}};
}

// A single-argument function's entry point, counting the level of the call from Python.
template <PyObject* (*Body)(PyThreadState*, PyObject*)>
PyObject* single_argument(PyObject*, PyObject* arg) {
    PyThreadState* ts = serving_thread();
    // Without a serving thread the call ends as a failure, before the level counter or the body is
    // touched.
    if (!ts) {
        return nullptr;
    }
    EntryLevel level(ts);
    return level.ok() ? Body(ts, arg) : nullptr;
}

// In binding order, so that functions[i].site == i.
Function functions[] = {
    two_parameters<decode_int_sig, decoder::decode_int>(),
    two_parameters<decode_string_sig, decoder::decode_string>(),
    two_parameters<decode_list_sig, decoder::decode_list>(),
    two_parameters<decode_dict_sig, decoder::decode_dict>(),
    {Site::bdecode, {"bdecode", single_argument<decoder::bdecode>, METH_O, nullptr}},
    two_parameters<encode_sig, encoder::encode>(),
    two_parameters<encode_int_sig, encoder::encode_int>(),
    two_parameters<encode_bool_sig, encoder::encode_bool>(),
    two_parameters<encode_string_sig, encoder::encode_string>(),
    two_parameters<encode_list_sig, encoder::encode_list>(),
    two_parameters<encode_dict_sig, encoder::encode_dict>(),
    {Site::bencode, {"bencode", single_argument<encoder::bencode>, METH_O, nullptr}},
};
// One record per function Site: twelve, since module_body follows bencode. A missing or extra
// record fails to build.
static_assert(sizeof functions / sizeof functions[0] == static_cast<size_t>(Site::module_body));

}  // namespace

int bind_function(Site which) {
    const int i = static_cast<int>(which);
    Function& fn = functions[i];
    // The function object points at fn.def rather than copying it, so the records must stay in
    // this static array for the life of the process.
    Ref object(PyCFunction_NewEx(&fn.def, nullptr, rt.id_vorlaken));
    if (!object || store_global(rt.function_name[i], object.get()) < 0) {
        return -1;
    }
    // The object replaces, and releases, any object from an earlier bind of the same site only
    // after the namespace holds it.
    Py_XSETREF(fn.object, object.release());
    return 0;
}

Site own_function(PyObject* obj) {
    for (const Function& fn : functions) {
        // Without the null test, a null obj would match a function not yet bound, whose object is
        // still null.
        if (obj && obj == fn.object) {
            return fn.site;
        }
    }
    return Site::count_;
}

}  // namespace vorlaken
