// SASL PLAIN, EXTERNAL and SCRAM-SHA-256 through handle_bytes, payload chunking, and failures.
#include <random>

#include "tessel_client/engine/base64.hpp"
#include "engine_harness.hpp"

namespace tessel::testing {
namespace {

using Lines = std::vector<std::string>;
using Events = std::vector<Event>;

// Connected with "sasl" acknowledged and the mechanism sent; queues drained.
Harness sasl_harness(Credentials credentials) {
    // Builds a harness that has already negotiated the sasl capability, so each test starts right
    // where the server's first AUTHENTICATE reply is awaited.
    Config config = basic_config();
    config.sasl = std::move(credentials);
    Harness h(config);
    h.engine.handle_connected();
    // LS must list sasl and the ACK must grant it before the engine picks a mechanism from the
    // credentials and queues it.
    h.recv(":srv CAP * LS :sasl");
    h.recv(":srv CAP * ACK :sasl");
    // Checked inside the helper so a harness that never reached MechanismSent fails here, where
    // the setup went wrong, rather than as a puzzling mismatch later.
    EXPECT_EQ(h.engine.sasl, SaslState::MechanismSent);
    // Drains the CAP and AUTHENTICATE lines queued so far, so sent() and events() in the tests
    // show only what follows.
    h.drain();
    return h;
}

TEST(Sasl, ExternalThenSuccess) {
    Harness h = sasl_harness(Credentials{Credentials::External{}});
    // EXTERNAL carries no credentials of its own, so the client answers the server's prompt with
    // the empty payload, written as a lone "+".
    h.recv("AUTHENTICATE +");
    EXPECT_EQ(h.sent(), Lines{"AUTHENTICATE +"});
    EXPECT_EQ(h.engine.sasl, SaslState::PayloadSent);
    // 903 closes the exchange: capability negotiation is ended with CAP END and the link moves on
    // to registration.
    h.recv(":srv 903 me :SASL authentication successful");
    EXPECT_EQ(h.sent(), Lines{"CAP END"});
    EXPECT_EQ(h.engine.link, LinkState::Registering);
}

TEST(Sasl, PlainIgnoresWhateverTheServerSent) {
    Harness h = sasl_harness(Credentials{Credentials::Plain{"user", "pencil"}});
    // PLAIN sends its payload, built from the credentials and base64-encoded, whatever data the
    // server's first AUTHENTICATE carried.
    h.recv("AUTHENTICATE Zm9v");
    EXPECT_EQ(h.sent(), Lines{"AUTHENTICATE AHVzZXIAcGVuY2ls"});
    h.recv("AUTHENTICATE Zm9v");  // valid base64 while waiting for the outcome: nothing
    EXPECT_TRUE(h.sent().empty());
    EXPECT_TRUE(h.events().empty());
}

TEST(Sasl, NoParameterCountsAsPlus) {
    Harness h = sasl_harness(Credentials{Credentials::External{}});
    // A bare AUTHENTICATE with no parameter is answered just as the "+" prompt is.
    h.recv("AUTHENTICATE");
    EXPECT_EQ(h.sent(), Lines{"AUTHENTICATE +"});
}

TEST(Sasl, PayloadsAreCutInto400CharacterPieces) {
    // Each case gives a raw payload size and the base64 pieces it must become; base64 turns every
    // 3 bytes into 4 characters, so 300 bytes become exactly 400.
    struct Case {
        std::size_t payload_bytes;
        std::vector<std::size_t> piece_sizes;  // lengths of the base64 pieces
        bool terminator;                       // a closing "AUTHENTICATE +"
    };
    // 303 bytes give 404 characters, cut into 400 then 4; a last piece of exactly 400, as for 300
    // or 600 bytes, is followed by a lone "+" so the server knows the payload ended.
    const Case cases[] = {{3, {4}, false}, {300, {400}, true}, {303, {400, 4}, false}, {600, {400, 400}, true}};
    for (const auto& c : cases) {
        // A fresh engine per case, so lines queued by one case never reach the next.
        Engine engine(basic_config());
        send_authenticate(engine, std::string(c.payload_bytes, 'x'));
        std::vector<std::size_t> sizes;
        bool terminator = false;
        while (auto line = engine.poll_transmit()) {
            ASSERT_TRUE(line->starts_with("AUTHENTICATE "));
            // Strips the 13 characters of "AUTHENTICATE " and the 2 of the trailing CR LF: a
            // 415-character line keeps its 400-character piece.
            std::string piece = line->substr(13, line->size() - 15);
            if (piece == "+") {
                // The terminator must be the very last line queued.
                EXPECT_FALSE(engine.poll_transmit());
                terminator = true;
                break;
            }
            sizes.push_back(piece.size());
        }
        EXPECT_EQ(sizes, c.piece_sizes) << c.payload_bytes;
        EXPECT_EQ(terminator, c.terminator) << c.payload_bytes;
    }
    Engine engine(basic_config());
    // An empty payload is sent as a single "+" with nothing before it.
    send_authenticate(engine, "");
    EXPECT_EQ(engine.poll_transmit(), "AUTHENTICATE +\r\n");
}

// Fixed username, password and third string, which the client uses as its nonce, make the whole
// SCRAM exchange reproducible, so the tests can compare exact lines.
const Credentials kRfc7677{Credentials::Scram{"user", "pencil", "rOprNGfwEbeRWgbNEkqO"}};
constexpr const char* kServerFirst =
    "AUTHENTICATE cj1yT3ByTkdmd0ViZVJXZ2JORWtxTyVodllEcFdVYTJSYVRDQWZ1eEZJbGopaE5sRiRrMCxzPVcyMlphSjBTTlk3c29Fc1VF"
    "amI2Z1E9PSxpPTQwOTY=";
constexpr const char* kClientFinal =
    "AUTHENTICATE Yz1iaXdzLHI9ck9wck5HZndFYmVSV2diTkVrcU8laHZZRHBXVWEyUmFUQ0FmdXhGSWxqKWhObEYkazAscD1kSHpiWmFwV0lr"
    "NGpVaE4rVXRlOXl0YWc5empmTUhnc3FtbWl6N0FuZFZRPQ==";

TEST(SaslScram, Rfc7677ExchangeEndToEnd) {
    Harness h = sasl_harness(kRfc7677);
    // The server's empty prompt starts SCRAM: the client-first is sent and the engine waits in
    // ScramFirstSent for the server-first.
    h.recv("AUTHENTICATE +");
    EXPECT_EQ(h.sent(), Lines{"AUTHENTICATE biwsbj11c2VyLHI9ck9wck5HZndFYmVSV2diTkVrcU8="});
    EXPECT_EQ(h.engine.sasl, SaslState::ScramFirstSent);
    h.recv(kServerFirst);
    // Answering the server-first moves to ScramFinalSent, where the server-final's signature is
    // still to be checked.
    EXPECT_EQ(h.sent(), Lines{kClientFinal});
    EXPECT_EQ(h.engine.sasl, SaslState::ScramFinalSent);
    // A server-final that verifies is acknowledged with "+", the SCRAM state is dropped, and
    // nothing is reported until the numerics arrive.
    h.recv("AUTHENTICATE dj02cnJpVFJCaTIzV3BSUi93dHVwK21NaFVaVW4vZEI1bkxUSlJzamw5NUc0PQ==");
    EXPECT_EQ(h.sent(), Lines{"AUTHENTICATE +"});
    EXPECT_EQ(h.engine.sasl, SaslState::PayloadSent);
    EXPECT_FALSE(h.engine.scram);
    EXPECT_TRUE(h.events().empty());
    // The 900 login and the 903 success together yield one LoggedIn event with the account, and
    // the 903 sends CAP END.
    h.recv(":srv 900 me me!u@h user :You are now logged in as user");
    h.recv(":srv 903 me :SASL authentication successful");
    EXPECT_EQ(h.events(), Events{ev(Event::LoggedIn{"user"})});
    EXPECT_EQ(h.sent(), Lines{"CAP END"});
}

// A server-first we cannot answer, a server-final that does not verify, or either one not
// base64 at all: the exchange the server still waits on is aborted ahead of CAP END, and what
// the server says after that is taken for no more than it is.
TEST(SaslScram, AnExchangeWeGiveUpIsAborted) {
    // Left without its iteration count so that cases can append a valid one or an out-of-range
    // one.
    const std::string server_first =
        "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=";
    // Base64 of the server-first with 4096 iterations, which the client answers, so the cases that
    // test a server-final can reach ScramFinalSent.
    const std::string answerable = base64_encode(server_first + "4096");
    struct Case {
        const char* what;
        std::string first;  // the server-first as the AUTHENTICATE line carries it
        std::optional<std::string> last;  // then the server-final's, when the first is answered
        SaslFailure reason;
    };
    // Signature mismatches and a server-final without a signature count as server_not_verified, a
    // server-first the client refuses as rejected, and text that is not base64 at either step as
    // aborted; the nonce case sends a server nonce equal to the client nonce alone.
    const Case cases[] = {
        {"forged server-final", answerable, base64_encode("v=AAAATRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="),
         SaslFailure::server_not_verified},
        {"server-final without a signature", answerable, base64_encode("e=invalid-proof"),
         SaslFailure::server_not_verified},
        {"server-final not base64", answerable, "dj02cnJp!", SaslFailure::aborted},
        {"nonce not extending ours", base64_encode("r=rOprNGfwEbeRWgbNEkqO,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096"),
         std::nullopt, SaslFailure::rejected},
        {"iteration count out of range", base64_encode(server_first + "0"), std::nullopt, SaslFailure::rejected},
        {"malformed", base64_encode("not a server-first message"), std::nullopt, SaslFailure::rejected},
        {"server-first not base64", "cj1yT3By!", std::nullopt, SaslFailure::aborted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h = sasl_harness(kRfc7677);
        h.recv("AUTHENTICATE +");
        h.drain();
        h.recv("AUTHENTICATE " + c.first);
        if (c.last) {
            // Only answerable server-firsts get this far; the assertion stops the case if the
            // first step already failed.
            ASSERT_EQ(h.engine.sasl, SaslState::ScramFinalSent);
            h.drain();
            h.recv("AUTHENTICATE " + *c.last);
        }
        EXPECT_EQ(h.events(), Events{ev(Event::SaslFailed{c.reason})});
        // The client itself aborts with AUTHENTICATE * before CAP END, because the server is still
        // waiting on the exchange.
        EXPECT_EQ(h.sent(), (Lines{"AUTHENTICATE *", "CAP END"}));
        EXPECT_EQ(h.engine.sasl, SaslState::Finished);

        // The 906 answering the abort reports nothing more; a login the server claims anyway
        // is still told as it is said.
        h.recv(":srv 906 me :SASL authentication aborted");
        // The 906 answering our own abort adds no second SaslFailed.
        EXPECT_EQ(h.events(), Events{});
        // After Finished the engine still reports a login the server states, but queues nothing,
        // so CAP END is not sent twice.
        h.recv_all({":srv 900 me me!u@h user :You are now logged in as user", ":srv 903 me :SASL successful"});
        EXPECT_EQ(h.events(), Events{ev(Event::LoggedIn{"user"})});
        EXPECT_EQ(h.sent(), Lines{});
    }
}

TEST(SaslScram, StepWithoutStateAborts) {
    Harness h = sasl_harness(kRfc7677);
    h.recv("AUTHENTICATE +");
    h.drain();
    // Dropping the SCRAM state while the engine waits in ScramFirstSent makes the server-first a
    // step with nothing to answer it, reported as aborted.
    h.engine.scram.reset();
    h.recv(kServerFirst);
    EXPECT_EQ(h.events(), Events{ev(Event::SaslFailed{SaslFailure::aborted})});
}

TEST(SaslScram, ReconnectStartsAFreshExchange) {
    Harness h = sasl_harness(kRfc7677);
    h.recv("AUTHENTICATE +");
    h.recv(kServerFirst);
    // Disconnecting mid-exchange, after the client-final was sent, resets SASL to Idle.
    h.engine.handle_disconnected();
    EXPECT_EQ(h.engine.sasl, SaslState::Idle);
    h.engine.handle_connected();
    h.recv(":srv CAP * LS :sasl");
    h.recv(":srv CAP * ACK :sasl");
    h.drain();
    h.recv("AUTHENTICATE +");
    // The same client-first as on the first connection, so the new exchange starts from its
    // beginning rather than resuming the old one.
    EXPECT_EQ(h.sent(), Lines{"AUTHENTICATE biwsbj11c2VyLHI9ck9wck5HZndFYmVSV2diTkVrcU8="});
}

TEST(SaslScram, MutatedServerMessagesEndTheExchangeCleanly) {
    // Server messages damaged before (or after) their base64: every step ends in exactly one
    // of its outcomes. The iteration count stays a single digit, so each round is cheap.
    const std::string server_first = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=2";
    const std::string server_final = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";
    // A fixed seed keeps the 400 rounds reproducible.
    std::mt19937 rng(7677);
    // Bytes from `low` up: the base64 text on the line must keep a line a line.
    auto damage = [&](std::string text, int low = 0) {
        // Three kinds of damage: truncate, erase one to four bytes, or overwrite one to three
        // bytes with values from low to 255.
        switch (rng() % 3) {
            // text must not be empty, since it is the modulus; server_first and server_final never
            // are, and authenticate only damages a non-empty encoding or "+".
            case 0: text.resize(rng() % text.size()); break;
            case 1: text.erase(rng() % text.size(), 1 + rng() % 4); break;
            default:
                for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k)
                    text[rng() % text.size()] = static_cast<char>(low + static_cast<int>(rng() % (256 - low)));
        }
        return text;
    };
    // Wraps a plain message, possibly already damaged, as an AUTHENTICATE line; an empty message,
    // or an encoding emptied by damage, is sent as "+".
    auto authenticate = [&](const std::string& plain) {
        std::string data = plain.empty() ? "+" : base64_encode(plain);
        // A low of '!' keeps every written byte at 33 or above, so no space, CR, LF or NUL can
        // split or end the line.
        if (rng() % 5 == 0) data = damage(data, '!');  // usually no longer base64
        return "AUTHENTICATE " + (data.empty() ? "+" : data);
    };
    int client_finals = 0;
    for (int round = 0; round < 400; ++round) {
        Harness h = sasl_harness(kRfc7677);
        h.recv("AUTHENTICATE +");
        h.drain();

        // A quarter of rounds send the server-first intact and the rest damage it first; either
        // way authenticate may also damage its encoding.
        h.recv(authenticate(rng() % 4 == 0 ? server_first : damage(server_first)));
        Lines sent = h.sent();
        Events events = h.events();
        // Each round must land in exactly one outcome: a single client-final with no event, or
        // Finished with one failure and the abort lines.
        if (h.engine.sasl == SaslState::ScramFinalSent) {
            ASSERT_EQ(sent.size(), 1u);
            ASSERT_TRUE(events.empty());
            // substr(13) drops "AUTHENTICATE "; the decoded client-final must begin with its fixed
            // prefix and the client nonce, whatever server nonce follows.
            auto final_text = base64_decode(sent[0].substr(13));
            ASSERT_TRUE(final_text && final_text->starts_with("c=biws,r=rOprNGfwEbeRWgbNEkqO")) << sent[0];
            ++client_finals;
        } else {
            ASSERT_EQ(h.engine.sasl, SaslState::Finished);
            ASSERT_EQ(events.size(), 1u);
            const auto reason = std::get<Event::SaslFailed>(events[0].value).reason;
            ASSERT_TRUE(reason == SaslFailure::rejected || reason == SaslFailure::aborted);
            ASSERT_EQ(sent, (Lines{"AUTHENTICATE *", "CAP END"}));
            continue;
        }

        // The server-final is always damaged here and expected to fail: server_not_verified, or
        // aborted when it is no longer base64.
        h.recv(authenticate(damage(server_final)));
        sent = h.sent();
        events = h.events();
        ASSERT_EQ(h.engine.sasl, SaslState::Finished);
        ASSERT_EQ(events.size(), 1u);
        const auto reason = std::get<Event::SaslFailed>(events[0].value).reason;
        ASSERT_TRUE(reason == SaslFailure::server_not_verified || reason == SaslFailure::aborted);
        ASSERT_EQ(sent, (Lines{"AUTHENTICATE *", "CAP END"}));
    }
    // Makes sure the damage rates do not leave the second step so rare that its assertions check
    // almost nothing.
    EXPECT_GT(client_finals, 50);  // the final step was reached often enough to mean something
}

TEST(SaslFailures, EachEndsTheExchangeOnce) {
    struct Case {
        std::string line;
        SaslFailure reason;
    };
    // Numerics 904 to 907 and the server's own AUTHENTICATE * each map to one reason; only CAP END
    // follows, because the exchange ended on the server's word and needs no abort from the client.
    const Case cases[] = {
        {":srv 904 me :failed", SaslFailure::rejected},
        {":srv 905 me :too long", SaslFailure::too_long},
        {":srv 906 me :aborted", SaslFailure::aborted},
        {":srv 907 me :already", SaslFailure::already_authenticated},
        {"AUTHENTICATE *", SaslFailure::aborted},
        {"AUTHENTICATE Zm9=", SaslFailure::aborted},  // non-canonical trailing bits
    };
    for (const auto& c : cases) {
        Harness h = sasl_harness(Credentials{Credentials::Plain{"u", "p"}});
        h.recv("AUTHENTICATE +");
        h.drain();
        // Undecodable base64 arriving while PLAIN waits for its outcome ends the exchange the same
        // way, as aborted.
        h.recv(c.line);
        EXPECT_EQ(h.events(), Events{ev(Event::SaslFailed{c.reason})}) << c.line;
        EXPECT_EQ(h.sent(), Lines{"CAP END"}) << c.line;
        EXPECT_EQ(h.engine.sasl, SaslState::Finished);
        // Finished ends SASL for the connection.
        h.recv_all({":srv 904 me :again", "AUTHENTICATE *", ":srv 903 me :ok", "AUTHENTICATE +"});
        EXPECT_TRUE(h.events().empty()) << c.line;
        EXPECT_TRUE(h.sent().empty()) << c.line;
    }
}

TEST(SaslFailures, OutsideAnExchange) {
    Harness h;
    h.register_with();
    // A 904 after registration, with no exchange running, is still reported, but only the first
    // time.
    h.recv(":srv 904 me :failed");
    EXPECT_EQ(h.events(), Events{ev(Event::SaslFailed{SaslFailure::rejected})});
    h.recv(":srv 904 me :failed");
    EXPECT_TRUE(h.events().empty());
    EXPECT_TRUE(h.sent().empty());  // the link is past negotiation: no CAP END

    Harness idle;  // negotiating, SASL not started
    idle.engine.handle_connected();
    idle.drain();
    // Even before any mechanism was sent, the server's abort ends SASL for the connection.
    idle.recv("AUTHENTICATE *");
    EXPECT_EQ(idle.events(), Events{ev(Event::SaslFailed{SaslFailure::aborted})});
    EXPECT_EQ(idle.engine.sasl, SaslState::Finished);
}

}  // namespace
}  // namespace tessel::testing
