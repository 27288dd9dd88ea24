/*
 * Turns dovella-bridge's arguments into BridgeOptions or an error message, and holds the usage
 * text. parse_bridge_options walks the arguments once. It hands --listen to read_listen and the
 * numeric limits to read_number, then applies the defaults and the rules that tie TLS, the
 * certificate files and the listening address together. The ParsedOptions it returns carries
 * options only when every rule holds; help and version return at once with neither options nor an
 * error.
 */
#include "bridge_options.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>

namespace dovella::bridge {

const char* const BRIDGE_USAGE =
    R"(Usage: dovella-bridge --token-file FILE (--cert FILE --key FILE | --insecure-plain)
                      [options] [-- ENGINE COMMAND...]

Shares one analysis engine with Dovella on other computers. The bridge starts the engine
and serves KataGo's JSON analysis protocol on a WebSocket, over TLS, to every client that
presents the token. Several clients may use the engine at once: each sees only its own
queries and answers, and the queries take turns at the engine, so that nobody waits
behind another's whole game.

The engine is the command after "--", typically KataGo in analysis mode:
    dovella-bridge --token-file ~/.config/dovella-bridge/token \
        --cert fullchain.pem --key privkey.pem \
        -- katago analysis -model model.bin.gz -config analysis.cfg
Without one, the bridge runs Dovella's built-in engine (dovella-engine beside it) with
the network that comes with Dovella.

Options:
  --token-file FILE      the shared secret: the first line of FILE, 16 characters or more.
                         Make one with: openssl rand -hex 32 > FILE; chmod 600 FILE
  --cert FILE            the server's certificate (PEM, with its chain) for TLS
  --key FILE             the certificate's private key (PEM)
  --insecure-plain       no TLS; allowed only when listening on a loopback address,
                         e.g. behind an SSH tunnel or a TLS-terminating proxy
  --listen ADDRESS:PORT  where to listen (default 0.0.0.0:7690, or 127.0.0.1:7690
                         with --insecure-plain; [::]:7690 for IPv6). Port 0 picks a
                         free port, named in the log
  --engine-slots N       analysis queries at the engine at once, all clients together
                         (default 16; at least the engine's parallel searches)
  --max-queued N         queries one client may have waiting (default 2000)
  --max-message-bytes N  the largest request taken (default 1048576)
  --max-clients N        clients connected at once (default 64)
  -h, --help             show this text
  -V, --version          show the version

In Dovella, choose the remote engine in the general settings and give the address
    wss://HOST:7690/?token=TOKEN
A certificate from a private authority is trusted through the setting
engine/remote_ca_file. The log (standard error) shows connections and errors, never the
token. See docs/remote.md for a complete set-up.
)";

namespace {

// Accepts only a whole unsigned decimal number no smaller than least. from_chars takes no sign or
// leading space, and any trailing character fails, so "16k" and " 16" are refused. On failure out
// keeps its old value.
bool read_number(const std::string& text, std::size_t& out, std::size_t least) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < least) return false;
  out = value;
  return true;
}

bool read_listen(const std::string& text, BridgeOptions& options) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  std::size_t port = 0;
  if (ec || !read_number(text.substr(colon + 1), port, 0) || port > 65535) return false;
  options.listen_address = host;
  options.port = static_cast<unsigned short>(port);
  return true;
}

}  // namespace

// Every option other than "--", --insecure-plain, help and version takes the next argument as its
// value. The first bad argument ends parsing with its message.
ParsedOptions parse_bridge_options(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  BridgeOptions options;
  bool listen_given = false;
  // Stores the message and returns the result without options, so the caller sees only the error.
  auto fail = [&](std::string message) {
    parsed.error = std::move(message);
    return parsed;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything after "--" is the engine command, even words that look like the bridge's own
    // options.
    if (a == "--") {
      options.engine_command.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      if (options.engine_command.empty()) return fail("no engine command after --");
      break;
    }
    // Help and version end parsing at once, so arguments after them go unchecked, while a bad
    // argument before them has already failed.
    if (a == "-h" || a == "--help") {
      parsed.help = true;
      return parsed;
    }
    if (a == "-V" || a == "--version") {
      parsed.version = true;
      return parsed;
    }
    if (a == "--insecure-plain") {
      options.insecure_plain = true;
      continue;
    }
    // An unknown option given as the last argument lands here, as does a valued option that has no
    // value.
    if (i + 1 >= args.size()) return fail("unknown or incomplete option '" + a + "'");
    const std::string& value = args[++i];
    std::size_t number = 0;
    if (a == "--token-file") {
      options.token_file = value;
    } else if (a == "--cert") {
      options.cert_file = value;
    } else if (a == "--key") {
      options.key_file = value;
    } else if (a == "--listen") {
      if (!read_listen(value, options)) return fail("--listen takes an IP address and a port, such as 0.0.0.0:7690");
      listen_given = true;
    } else if (a == "--engine-slots" && read_number(value, number, 1)) {
      options.limits.engine_slots = number;
    } else if (a == "--max-queued" && read_number(value, number, 1)) {
      options.limits.max_queued = number;
    } else if (a == "--max-message-bytes" && read_number(value, number, 1024)) {
      options.max_message_bytes = number;
    } else if (a == "--max-clients" && read_number(value, number, 1)) {
      options.max_clients = number;
    } else {
      return fail("unknown option or bad value: " + a + " " + value);
    }
  }
  if (options.token_file.empty()) return fail("--token-file is required: clients must present its token");
  // The default is applied after the loop, so --insecure-plain changes it even when it comes after
  // the other options.
  if (!listen_given) options.listen_address = options.insecure_plain ? "127.0.0.1" : "0.0.0.0";
  if (options.insecure_plain) {
    if (!options.cert_file.empty() || !options.key_file.empty())
      return fail("--insecure-plain goes without --cert and --key");
    if (!boost::asio::ip::make_address(options.listen_address).is_loopback())
      return fail("--insecure-plain sends the token and the games unencrypted: it is allowed only on a loopback "
                  "address such as 127.0.0.1, not " + options.listen_address);
  } else if (options.cert_file.empty() || options.key_file.empty()) {
    return fail("TLS needs --cert and --key (or --insecure-plain on a loopback address)");
  }
  parsed.options = std::move(options);
  return parsed;
}

}  // namespace dovella::bridge
