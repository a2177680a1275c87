// httpGet through the real executable: a script fetches documents from a server on 127.0.0.1 that
// the test runs, gets nil for URLs it must not follow and for servers that fail it, and the game
// goes on to its normal end.
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace talven {
namespace {

using test::EngineRun;
using test::HttpTestServer;
using test::TestGame;

HttpTestServer::Reply replyFor(const std::string& request) {
    HttpTestServer::Reply reply;
    if (request.rfind("GET /news.txt ", 0) == 0) {
        reply.steps = {{HttpTestServer::response("200 OK", "Version 0.4.1 is out")}};
    } else if (request.rfind("GET /scores?top=3 ", 0) == 0) {
        reply.steps = {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nann 3\r\n", 20},
                       {"8\r\n, bob 2\n\r\n0\r\n\r\n"}};
        reply.end = HttpTestServer::End::Hang;
    } else if (request.rfind("GET /flood ", 0) == 0) {
        reply.steps = {{"HTTP/1.1 200 OK\r\n\r\n"}};
        reply.end = HttpTestServer::End::Endless;
    } else {
        reply.steps = {{HttpTestServer::response("404 Not Found", "no such page")}};
    }
    return reply;
}

TEST(EngineHttp, ScriptsFetchDocumentsAndGetNilForWhatFails) {
    HttpTestServer server{HttpTestServer::Script(replyFor)};
    ASSERT_NE(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    TestGame game;
    const EngineRun run = game.runMainScript(R"(
base = ")" + base + R"("
frames = 0
function update(dt)
    frames = frames + 1
    if frames ~= 2 then return end
    local news = httpGet(base .. "/news.txt")
    local scores = httpGet(base .. "/scores?top=3")
    -- The first text is the script's own: the second call does not disturb it.
    print("news ", tostring(news), "|")
    print("scores ", tostring(scores), "|")
    print("missing ", tostring(httpGet(base .. "/missing.txt")), "|")
    print("flood ", tostring(httpGet(base .. "/flood")), "|")
    print("capitals ", tostring(httpGet("HTTP://127.0.0.1/news.txt")), "|")
    print("pathless ", tostring(httpGet(base)), "|")
    print("not a string ", tostring(httpGet({})), "|")
    print("still running")
    requestExit()
end
)", 50);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "news "), "Version 0.4.1 is out|") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "scores "), "ann 3, bob 2") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "missing "), "no such page|") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "flood "), "nil|") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "capitals "), "nil|") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "pathless "), "nil|") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "not a string "), "nil|") << run.log;
    EXPECT_NE(run.log.find("still running\n"), std::string::npos) << run.log;
    for (const char* line : {
             "Error: Bad response from 127.0.0.1: the body is larger than the limit of 8388608 bytes (HTTP)\n",
             "Error: httpGet, the URL must begin with \"http://\": \"HTTP://127.0.0.1/news.txt\" (HTTP)\n",
             "Error: httpGet, the URL has no path after the host: ",
         })
        EXPECT_NE(run.log.find(line), std::string::npos) << line << run.log;
    // Capitals and the missing path never reach the server.
    EXPECT_EQ(server.requests().size(), 4u);
}

} // namespace
} // namespace talven
