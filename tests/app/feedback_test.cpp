/*
 * Sends feedback to a local HTTPS server and checks three stages: what is refused before sending,
 * the exact body posted, and how each status or connection failure becomes an error code and a
 * sentence. `settings_for` ties the sender to a running server through its address and its CA
 * file. Failures before sending are told apart by aiming at an endpoint that could only give a
 * network error.
 */
#include <gtest/gtest.h>

#include "app/feedback.h"
#include "https_server.h"

using app::feedback::Feedback;
using app::feedback::send_feedback;

namespace {

// The server picks its port when it starts, so the settings must be made from a live server.
app::FeedbackSettings settings_for(const qmtest::HttpsServer& server) {
  app::FeedbackSettings s;
  s.endpoint = server.url("/feedback");
  s.ca_file = server.ca_file();
  return s;
}

// Each U+1D400 is one code point but four UTF-8 bytes and two UTF-16 units, which shows the unit
// in which the length limit is counted.
std::string astral(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "\U0001D400";
  return s;
}

TEST(Feedback, ChecksRunInOrderBeforeAnyNetworkUse) {
  struct Case {
    Feedback fb;
    const char* code;
    const char* message;
  } cases[] = {
      {{"nonsense", " \t\r\n \u3000", 9, true}, "empty_message", "Please write a few words first."},
      {{"bug", astral(4001), std::nullopt, false}, "message_too_long", "Please keep it under 4000 characters."},
      {{"Bug", "hello", std::nullopt, false}, "invalid_kind", "Please choose what kind of feedback this is."},
      {{"bug ", "hello", std::nullopt, false}, "invalid_kind", "Please choose what kind of feedback this is."},
      {{"idea", "hello", 0, false}, "invalid_rating", "The rating must be from 1 to 5."},
      {{"idea", "hello", 6, false}, "invalid_rating", "The rating must be from 1 to 5."},
  };
  app::FeedbackSettings unreachable;
  // Were a request attempted, the code would be `feedback_needs_network`, as the last test shows
  // for this endpoint; the expected codes therefore prove that the checks ran first.
  unreachable.endpoint = "https://127.0.0.1:1/feedback";
  for (const auto& c : cases) {
    auto r = send_feedback(unreachable, c.fb);
    ASSERT_FALSE(r.has_value()) << c.code;
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(Feedback, PostsTheTrimmedMessageWithClientMeta) {
  qmtest::HttpsServer server([](const qmtest::HttpRequest&) { return qmtest::HttpReply{201, "{}"}; });
  // Exactly 4000 code points, yet 3999 * 4 + 1 = 15997 bytes, so the limit counts neither bytes
  // nor UTF-16 units. With the five blanks added around it the text has 4005, so trimming must
  // come before the length check.
  std::string body4000 = astral(3999) + "x";
  ASSERT_TRUE(send_feedback(settings_for(server), {"bug", "  \n" + body4000 + "\t ", std::nullopt, false}).has_value());
  ASSERT_TRUE(send_feedback(settings_for(server), {"idea", "Hi <b>&", 5, true}).has_value());
  // The server records a request before it replies, so both are present once the two sends have
  // returned.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/feedback");
  EXPECT_NE(requests[0].headers.find("Content-Type: application/json"), std::string::npos);
  // An absent rating leaves its key out instead of sending null; the second body carries it. The
  // comparison is on the whole text, so key order matters.
  EXPECT_EQ(requests[0].body,
            "{\"app_version\":\"0.4.0\",\"client_meta\":{\"app\":\"quillmere\",\"os\":\"linux\",\"reply_ok\":false,"
            "\"version\":\"0.4.0\"},\"kind\":\"bug\",\"message\":\"" + body4000 + "\"}");
  EXPECT_EQ(requests[1].body,
            "{\"app_version\":\"0.4.0\",\"client_meta\":{\"app\":\"quillmere\",\"os\":\"linux\",\"reply_ok\":true,"
            "\"version\":\"0.4.0\"},\"kind\":\"idea\",\"message\":\"Hi <b>&\",\"rating\":5}");
}

// Only 200 and 201 count as success; 204 is an unexpected answer, and so is a redirect, which is
// not followed. The `error` field decides between the two meanings of 429, and a body that is not
// JSON falls back to the rate limit. For 503 the same `feedback_limit` text has no effect.
TEST(Feedback, EachAnswerMapsToItsSentence) {
  struct Case {
    int status;
    std::string body;
    const char* code;  // "" for success
    std::string message;
  } cases[] = {
      {200, "", "", ""},
      {201, "{\"id\":1}", "", ""},
      {204, "", "protocol", "The feedback service gave an unexpected answer (status 204, error \"\")."},
      {404, "{\"error\":\"no_such_action\"}", "protocol",
       "The feedback service gave an unexpected answer (status 404, error \"no_such_action\")."},
      {302, "", "protocol", "The feedback service gave an unexpected answer (status 302, error \"\")."},
      {429, "{\"error\":\"feedback_limit\"}", "feedback_limit",
       "You have sent a lot of feedback today. Please try again tomorrow."},
      {429, "{\"error\":\"slow_down\"}", "rate_limited", "Too many requests from this network. Try again later."},
      {429, "not json", "rate_limited", "Too many requests from this network. Try again later."},
      {503, "{\"error\":\"feedback_limit\"}", "feedback_needs_network", "Connect to the internet to send feedback."},
      {500, "", "feedback_needs_network", "Connect to the internet to send feedback."},
  };
  // This first handler is replaced before any request is sent.
  qmtest::HttpsServer server([](const qmtest::HttpRequest&) { return qmtest::HttpReply{}; });
  for (const auto& c : cases) {
    // The handler refers to the loop's `c` and is replaced at the start of each pass, before the
    // next request.
    server.set_handler([&](const qmtest::HttpRequest&) { return qmtest::HttpReply{c.status, c.body}; });
    auto r = send_feedback(settings_for(server), {"general", "hello", std::nullopt, true});
    if (std::string(c.code).empty()) {
      EXPECT_TRUE(r.has_value()) << c.status;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.status;
    EXPECT_EQ(r.error().code, c.code) << c.status;
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Three failures share one code: a server that accepts the request but stays silent, a port
// expected to refuse the connection, and a certificate that cannot be verified.
TEST(Feedback, NoAnswerMeansNoNetwork) {
  qmtest::HttpsServer server([](const qmtest::HttpRequest&) { return qmtest::HttpReply{.hang = true}; });
  app::FeedbackSettings slow = settings_for(server);
  // The silent server never ends the exchange itself, so this limit is what makes the first case
  // finish, after 400 ms.
  slow.total_timeout_ms = 400;
  app::FeedbackSettings closed = slow;
  closed.endpoint = "https://127.0.0.1:1/feedback";
  qmtest::HttpsServer answering([](const qmtest::HttpRequest&) { return qmtest::HttpReply{}; });
  app::FeedbackSettings untrusted = settings_for(answering);
  untrusted.ca_file.clear();  // the test CA is not trusted by the system
  for (const auto& s : {slow, closed, untrusted}) {
    auto r = send_feedback(s, {"general", "hello", std::nullopt, true});
    ASSERT_FALSE(r.has_value()) << s.endpoint;
    EXPECT_EQ(r.error().code, "feedback_needs_network");
  }
}

}  // namespace
