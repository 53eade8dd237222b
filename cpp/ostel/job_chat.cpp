// cpp/ostel/job_chat.cpp — `Job`, a computation the platform runs on an entity, polled to its end;
// `_ConversationExchange` and `ChatConversation`, a chat field's conversation with its history and
// the app's (possibly streamed) answer.
#include "ostel.h"

namespace korvel::ostel {

namespace {

namespace job {

py::object init(const Args& a) {
    auto [self, api, workspace_id, id_] = a.unpack<4>();
    self.attr("_api"_py) = api;
    self.attr("_workspace_id"_py) = workspace_id;
    self.attr("id"_py) = id_;
    return {};
}

// Shows only the id, so the representation needs no request to the platform.
py::object repr(const Args& a) { return rt::cat("Job(id="_py, a.attr("id"_py), ")"_py); }

py::object eq(const Args& a) {
    auto [self, other] = a.unpack<2>();
    // `other` must be an instance of this object's own type, subclasses included. For anything
    // else NotImplemented goes back to Python, which then tries the reflected comparison instead
    // of taking the answer as a plain False.
    if (!rt::isinstance(other, py::type::handle_of(self))) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    // Equality rests on the id alone; neither the API object nor the workspace id takes part.
    return rt::compare(a.attr("id"_py), other.attr("id"_py), Py_EQ);
}

[[noreturn]] void timed_out() { rt::raise(PyExc_TimeoutError, "Computation timed out"); }

/// Job.get_result(*, timeout=15): polls until the job ends. The time-out runs on a monotonic clock
/// from before the first poll; the last pause is cut to the time left, and one more poll is made
/// at the deadline before giving up.
py::object get_result(const Args& a) {
    auto [self, timeout] = a.unpack<2>();
    py::object time = a.global("time"_py);
    // The pauses come from an iterator shared by the whole loop, so each unfinished poll takes the
    // next one.
    py::object wait_times =
        rt::call(a.global("_get_wait_times_for_stepwise_polling"_py))(rt::kw<"minimum_interval">(1.0));
    const double limit = py::float_(py::reinterpret_borrow<py::object>(timeout));
    const double start = py::float_(time.attr("monotonic"_py)());
    // The elapsed time must be strictly below the limit, so a time-out of 0 or less raises here
    // without a single poll.
    if (!(py::float_(time.attr("monotonic"_py)()).cast<double>() - start < limit)) timed_out();

    py::object api = a.attr("_api"_py);
    py::object id = a.attr("id"_py);
    for (;;) {
        // The record is fetched and its status examined before the clock is read again. A job that
        // ended during the last pause therefore still returns its result, even when the deadline
        // has passed by then.
        py::object record = api.attr("_get_job"_py)(id);
        py::object status = rt::getitem(record, "status"_py);
        if (rt::eq(status, "cancelled"_py)) raise_error(a, "ComputeError"_py, "Computation was cancelled"_py);
        // The `error` entry is read only for a failed job, and its type and message are folded
        // into the text of the ComputeError.
        if (rt::eq(status, "failed"_py)) {
            py::object error = rt::getitem(record, "error"_py);
            py::object type = rt::getitem(error, "type"_py);
            py::object message = rt::getitem(error, "message"_py);
            raise_error(a, "ComputeError"_py,
                        rt::cat("Computation failed with an error (type: ", type, ", details: ", message, ")"));
        }
        // Every status other than the three tested here counts as unfinished and leads to another
        // pause. The result is parsed through the Python method, so an override of `_parse_result`
        // in a subclass takes effect.
        if (rt::eq(status, "success"_py))
            return rt::call_method(self, "_parse_result"_py)(rt::getitem(record, "result"_py));

        py::object wait = rt::next(wait_times);
        // An empty object from `rt::next` means the iterator has ended. Without this test the
        // conversion to a float below would work on a null object.
        if (!wait) rt::raise(PyExc_RuntimeError, "The polling wait times ran out");
        py::object message = rt::getitem(record, "message"_py).attr("get"_py)("message"_py);
        // With a limit of 15, 12 seconds gone and a next wait of 5, `left` is 3 and the pause is
        // cut to 3. The following poll falls at about 15 seconds; if the job is still unfinished
        // then, `left` is no longer positive and the time-out is raised.
        const double left = limit - (py::float_(time.attr("monotonic"_py)()).cast<double>() - start);
        if (left <= 0) timed_out();
        py::object pause = py::float_(wait).cast<double>() <= left ? wait : py::object(py::float_(left));
        a.global("logger"_py)
            .attr("info"_py)(rt::cat("Job not yet finished, waiting "_py, pause, " seconds to retry... (message: "_py,
                                     message, ")"_py));
        time.attr("sleep"_py)(pause);
    }
}

py::object parse_result_(const Args& a) {
    auto [self, result] = a.unpack<2>();
    // When the global already returns a dict, `py::dict` only takes another reference to it. The
    // copy is needed so that the update below changes a private dict and not the one the global
    // may hand out again. On a key present in both tables the button type wins.
    py::dict result_types(a.global("_get_view_result_types"_py)());
    result_types = result_types.attr("copy"_py)();
    result_types.attr("update"_py)(a.global("_get_button_result_types"_py)());
    py::dict parsed;
    for (py::handle pair : result.attr("items"_py)()) {
        auto [key, value] = rt::unpack<2>(pair);
        // Keys with a registered type are turned into objects that receive this job's API and
        // workspace. All other values are passed on unchanged, so the parsed dict has the same
        // keys as the raw result.
        if (result_types.contains(key)) {
            parsed[key] = rt::call_method(rt::getitem(result_types, key), "_deserialize"_py)(
                value, rt::kw<"api">(a.attr("_api"_py)), rt::kw<"workspace_id">(a.attr("_workspace_id"_py)));
        } else {
            parsed[key] = value;
        }
    }
    return parsed;
}

}  // namespace job

namespace exchange {

py::object init(const Args& a) {
    auto [self, prompt, response] = a.unpack<3>();
    self.attr("prompt"_py) = prompt;
    self.attr("response"_py) = response;
    return {};
}

py::object from_json(const Args& a) {
    auto [cls, response_json] = a.unpack<2>();
    py::object prompt = rt::getitem(response_json, "prompt"_py);
    py::object response = rt::getitem(response_json, "response"_py);
    // The object is built by calling `cls`, so a subclass gets instances of its own type.
    return cls(prompt, response);
}

py::dict message(py::handle role, py::handle content) {
    py::dict m;
    m["role"_py] = role;
    m["content"_py] = content;
    return m;
}

py::object to_llm_format(const Args& a) {
    py::object prompt = a.attr("prompt"_py);
    py::object response = a.attr("response"_py);
    // Only the first item of the prompt is read, and without a check: a prompt needs at least one
    // item with a `text`. The response may be None or empty.
    py::object asked = rt::getitem(rt::getitem(prompt, py::int_(0)), "text"_py);
    // A missing answer becomes an empty text, not a missing message, so an exchange yields exactly
    // two messages, user first. `get_messages` relies on this empty text to recognise a prompt
    // still waiting for its answer.
    py::object answered = truthy(response) ? rt::getitem(rt::getitem(response, py::int_(0)), "text"_py)
                                           : py::reinterpret_borrow<py::object>(""_py);
    py::list messages;
    messages.append(message("user"_py, asked));
    messages.append(message("assistant"_py, answered));
    return messages;
}

}  // namespace exchange

namespace chat {

py::object init(const Args& a) {
    auto [self, api, workspace_id, entity_id, latest_exchange_id] = a.unpack<5>();
    self.attr("_api"_py) = api;
    self.attr("_workspace_id"_py) = workspace_id;
    self.attr("_entity_id"_py) = entity_id;
    self.attr("_latest_exchange_id"_py) = latest_exchange_id;
    return {};
}

py::object repr(const Args& a) {
    py::handle self = a.self();
    // The name is taken from the object's type, so a subclass shows its own.
    return rt::cat(py::type::handle_of(self).attr("__name__"_py),
                   "(latest_exchange_id=", a.attr("_latest_exchange_id"_py), ")");
}

py::object get_messages(const Args& a) {
    // The exchanges arrive newest first and the history must run oldest first. The lazy iterator
    // cannot be walked backwards, so it is first read to its end into a vector, which fetches all
    // pages before any message is built.
    std::vector<py::object> exchanges = rt::items(rt::call_method(a.self(), "_list_exchanges"_py)());
    py::list messages;
    for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it) {
        for (py::handle m : it->attr("to_llm_format"_py)()) messages.append(m);
    }
    // The latest prompt while it waits for its answer ends the history; a conversation without
    // exchanges has no messages.
    if (!messages.empty()) {
        // A single unanswered exchange with the prompt "Hi" gives a user message "Hi" and an empty
        // assistant message; the pop leaves just the user message. Only the last message is
        // tested, so an empty answer further back stays in the history.
        py::object last = messages[messages.size() - 1];
        if (rt::eq(rt::getitem(last, "content"_py), ""_py)) messages.attr("pop"_py)();
    }
    return messages;
}

/// Raises the ValueError of a response that is neither a text nor a stream of texts, caused by
/// `cause` (None: raised from nothing).
[[noreturn]] void not_a_response(py::handle cause) {
    py::object error = py::handle(PyExc_ValueError)("Provided response is not a valid string, or string iterable"_py);
    rt::raise_from(error, cause, cause.is_none() ? py::handle() : cause);
}

/// ChatConversation._set_response(response): a text is written once; a stream is written as it
/// grows (its first part at once, then no more often than every 0.5 s) and once more at its end,
/// each write carrying the whole answer so far.
py::object set_response_(const Args& a) {
    auto [self, response] = a.unpack<2>();
    py::object update = a.attr("_api"_py).attr("_update_conversation_exchange"_py);
    py::object workspace_id = a.attr("_workspace_id"_py);
    py::object entity_id = a.attr("_entity_id"_py);
    py::object exchange_id = a.attr("_latest_exchange_id"_py);
    // All writes go to the same exchange, the latest one known when the conversation object was
    // built. The captured references are valid because the lambda is used only within this call.
    auto write = [&](py::handle text) {
        rt::call(update)(text, rt::kw<"workspace_id">(workspace_id), rt::kw<"entity_id">(entity_id),
                         rt::kw<"exchange_id">(exchange_id));
    };
    // This test must precede the iterator branch: a Python text is itself iterable and would
    // otherwise be handled as a stream of single characters.
    if (PyUnicode_Check(response.ptr())) {
        write(response);
        return {};
    }
    py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(response.ptr()));
    if (!iterator) {
        // Constructing `error_already_set` fetches the pending Python error and clears the
        // indicator, so it has to come before any further Python call. Only a TypeError, Python's
        // sign of a non-iterable object, becomes the ValueError; other errors pass through
        // unchanged.
        py::error_already_set failed;
        if (!failed.matches(PyExc_TypeError)) throw failed;
        not_a_response(py::none());
    }
    py::object time = a.global("time"_py);
    py::list parts;
    // The wall clock counts from the epoch, so the difference to 0.0 is far above half a second
    // and the first part is written at once.
    double last_update = 0.0;
    for (;;) {
        py::object chunk;
        // Fetching a part runs the app's own generator code, so its exceptions surface here and
        // become the cause of the ValueError. Those outside `Exception`, such as
        // KeyboardInterrupt, are rethrown as they are. After a failure no closing write is made,
        // and the last partial answer written stays in place.
        try {
            chunk = rt::next(iterator);
            // The test is for a null object, not for a false value, so an empty text in the middle
            // of a stream does not end it.
            if (chunk) chunk = rt::str(chunk);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            not_a_response(e.value());
        }
        // The closing write is unconditional, because parts held back by the half-second rule may
        // not have been sent yet. A stream without parts writes an empty text.
        if (!chunk) {
            write(""_py.attr("join"_py)(parts));
            return {};
        }
        parts.append(chunk);
        // If a write finished at 100.0, a part at 100.3 is only collected, while one at 100.6
        // triggers a write that carries both along with everything before them.
        if (py::float_(time.attr("time"_py)()).cast<double>() - last_update < 0.5) continue;
        write(""_py.attr("join"_py)(parts));
        // The clock is read again after the write, so the time the request took does not count
        // towards the half second.
        last_update = py::float_(time.attr("time"_py)());
    }
}

py::object list_exchanges_(const Args& a) {
    // The bound API method and its fixed keywords are handed to the pager, whose iterator is
    // returned as it is.
    return rt::call(a.global("_iter_paginated_response"_py))(
        a.attr("_api"_py).attr("_list_conversation_exchanges"_py), rt::kw<"workspace_id">(a.attr("_workspace_id"_py)),
        rt::kw<"entity_id">(a.attr("_entity_id"_py)), rt::kw<"latest_exchange_id">(a.attr("_latest_exchange_id"_py)));
}

}  // namespace chat

}  // namespace

// Each class is declared in a block of its own because the namespaces reuse names such as `init`
// and `repr`; the braces keep the using-directives from making them ambiguous. The signature texts
// must agree with the `unpack` calls in number and order of parameters.
void declare_job_and_chat(rt::Module& m) {
    using rt::Decorator;
    {
        using namespace job;
        auto c = m.class_("Job", "\n    ::version(v14.12.0)\n\n" KORVEL_OSTEL_NOT_DIRECT "    ");
        c.def("__init__", "self, api: '_API', workspace_id: int, id_: int -> None", init);
        c.def("__repr__", "self -> str", repr);
        c.def("__eq__", "self, other: object -> bool", eq);
        c.def("get_result", "self, *, timeout: int = 15 -> dict", get_result,
              " Obtain the job result"
              "\n"
              "\n        :param timeout: seconds to wait for the result."
              "\n        :return: the job result."
              "\n        :raises TimeoutError: when the time-out is exceeded."
              "\n        ");
        c.def("_parse_result", "self, result: dict -> dict", parse_result_);
        c.create();
    }
    {
        using namespace exchange;
        auto c = m.class_("_ConversationExchange");
        c.def("__init__", "self, prompt: list[dict], response: list[dict]", init);
        // As a class method it receives the class as its first argument, which `from_json` unpacks
        // as `cls`.
        c.def("from_json", "cls, response_json: dict[str, list[dict]] -> '_ConversationExchange'", from_json,
              {.decorators = Decorator::class_method});
        c.def("to_llm_format", "self -> list[dict[str, str]]", to_llm_format);
        c.create();
    }
    {
        using namespace chat;
        auto c = m.class_("ChatConversation", "\n    ::version(v14.21.0)\n\n" KORVEL_OSTEL_NOT_DIRECT "    ");
        c.def("__init__", "self, *, api: '_API', workspace_id: int, entity_id: int, latest_exchange_id: int", init);
        c.def("__repr__", "self -> str", repr);
        c.def("get_messages", "self -> list[dict[str, str]]", get_messages,
              "\n        Get the full history of the conversation as a list of messages."
              "\n"
              "\n        A message has the form:"
              "\n"
              "\n        .. code-block:: python"
              "\n"
              "\n            {"
              "\n                \"role\": str,  # \"user\" or \"assistant\""
              "\n                \"content\": str,  # the message itself"
              "\n            }"
              "\n        ");
        c.def("_set_response", "self, response: Union[Iterable[str], str] -> None", set_response_);
        c.def("_list_exchanges", "self -> Iterator[_ConversationExchange]", list_exchanges_);
        c.create();
    }
}

}  // namespace korvel::ostel
