#pragma once
// A handler's side of the server, made of memory: a reply buffer of a given
// size and the repeated calls the server makes until the handler ends its
// output, each after the earlier bytes have been sent.
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "httpd/httpd_private.h"

namespace testutil {

class ReplySink {
public:
    explicit ReplySink(size_t buffer_size = IO_BUFFER_SIZE, bool https = false)
        : buffer_(buffer_size),
          conn_(static_cast<struct connection*>(std::calloc(1, sizeof(struct connection)))) {
        conn_->is_ssl = https ? 1 : 0;
    }
    ~ReplySink() {
        // A reply abandoned halfway is released as the server would.
        if (arg_.state != nullptr && release_) {
            arg_.flags = ARG_CONNECTION_ERROR;
            release_(&arg_);
        }
        std::free(conn_);
    }
    ReplySink(const ReplySink&) = delete;
    ReplySink& operator=(const ReplySink&) = delete;

    // Calls handler until it sets ARG_END_OF_OUTPUT (at most max_calls
    // times) and returns every byte it wrote.
    std::string run(const std::function<void(handler_arg*)>& handler, int max_calls = 100000) {
        release_ = handler;
        std::string out;
        calls_ = 0;
        while (calls_ < max_calls) {
            arg_.connection = conn_;
            arg_.output.data = buffer_.data();
            arg_.output.size = static_cast<int>(buffer_.size());
            arg_.output.used = 0;
            arg_.flags = 0;
            handler(&arg_);
            ++calls_;
            out.append(buffer_.data(), static_cast<size_t>(arg_.output.used));
            if (arg_.flags & ARG_END_OF_OUTPUT) break;
        }
        return out;
    }

    int calls() const { return calls_; }
    bool ended() const { return (arg_.flags & ARG_END_OF_OUTPUT) != 0; }
    handler_arg* arg() { return &arg_; }

private:
    std::vector<char> buffer_;
    struct connection* conn_;
    handler_arg arg_{};
    std::function<void(handler_arg*)> release_;
    int calls_ = 0;
};

}  // namespace testutil
