/*
 * Asks an agent to answer through its task's title, then waits for that title and reads the answer
 * out of it. A TitleRequest puts one marker into the instructions and expects the same marker at
 * the end of the title, which ties a reply to its request. titleTask prepares the prompt, checks
 * the store again, submits, then polls until a title parses, a check fails or the time runs out.
 * Scope guards tidy up the session and the demo card on return and on failure alike.
 */
#include "cli/title_request.hpp"

#include <random>

#include "base/failure.hpp"
#include "base/fresh_uuid.hpp"
#include "base/unicode_text.hpp"
#include "base/utf8.hpp"
#include "base/waits.hpp"
#include "cli/ax.hpp"
#include "cli/console.hpp"
#include "cli/options.hpp"
#include "cli/session.hpp"

namespace valtric::cli {
namespace {

constexpr double pollEvery = 0.1;
constexpr double unparsedLimit = 1.0;

// The text form of a UUID has eight hex digits before its first hyphen, so the marker holds no
// punctuation.
std::string freshMarker() { return base::freshUUID().substr(0, 8); }

// A uniform draw from the system random source.
int draw(int low, int high) {
  std::random_device source;
  return std::uniform_int_distribution<int>(low, high)(source);
}

bool holdsLineBreakOrTab(std::string_view text) {
  // The loop has no step of its own because nextCodePoint moves the index. Working by code point
  // lets separators of several bytes be tested, such as U+2028, which takes three.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = base::nextCodePoint(text, i);
    if (c == U'\t' || base::isNewline(c)) return true;
  }
  return false;
}

std::string factors(int a, int b) { return std::to_string(a) + " \u00d7 " + std::to_string(b); }

// Runs `action` once when the scope ends, whichever way.
class Finally {
 public:
  explicit Finally(std::function<void()> action) : action_(std::move(action)) {}
  // Destructors are noexcept by default, so an exception that left the action would end the
  // program.
  ~Finally() {
    try {
      action_();
    } catch (...) {
      // Clean-up never replaces the outcome.
    }
  }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  std::function<void()> action_;
};

}  // namespace

TitleRequest::TitleRequest(AnswerFormat format) : marker_(freshMarker()), format_(format) {}

// The wording and parse must change together: parse looks for the same OK, NO and LINES prefixes,
// and refuses a title that still holds <answer> or <reason>. The LINES hint goes out only for the
// text format, the one format in which parse gives that word a meaning.
std::string TitleRequest::instructions(std::string_view task) const {
  std::string text(task);
  text += cli::instructions(format_);
  text += " Finish silently by setting this task's title to \u201cOK <answer> ";
  text += marker_;
  text += "\u201d or \u201cNO <reason> ";
  text += marker_;
  text += "\u201d if blocked. Replace the placeholder with the complete result.";
  if (format_ == AnswerFormat::text)
    text += " For line breaks replace <answer> with LINES followed by a JSON array of strings.";
  text += " No on-screen or typed reply.";
  return text;
}

std::optional<TitleReply> TitleRequest::parse(std::string_view title) const {
  const std::string suffix = " " + marker_;
  const bool textFormat = format_ == AnswerFormat::text;
  const bool bareLines = textFormat && title.starts_with("LINES ");
  // The bracket is part of the test, so a plain text answer such as "OK LINES of code" keeps its
  // first word and is not marked as an array.
  const bool okLines = textFormat && title.starts_with("OK LINES [");
  if (!title.ends_with(suffix) || title.size() > maxBytes) return std::nullopt;
  if (!title.starts_with("OK ") && !title.starts_with("NO ") && !bareLines) return std::nullopt;
  if (!base::isValidUTF8(title) || holdsLineBreakOrTab(title) || clean(title) != title) return std::nullopt;
  // Bytes to skip before the body: "LINES " is 6, "OK LINES " is 9 with the bracket left in the
  // body, and "OK " or "NO " is 3.
  const std::size_t head = bareLines ? 6 : okLines ? 9 : 3;
  // The prefix and the suffix may share one space. "OK 7F3A09C2" has 11 bytes but needs 3 + 9 =
  // 12, and without this test the unsigned subtraction below would wrap around.
  if (title.size() < head + suffix.size()) return std::nullopt;
  const std::string_view body = title.substr(head, title.size() - head - suffix.size());
  // A trailing ellipsis suggests a shortened answer, and a leftover placeholder or a second marker
  // suggests a copied template. None of them counts as a result.
  if (body.empty() || clean(body) != body || body.ends_with("\u2026") || body.ends_with("...") ||
      body.find(marker_) != std::string_view::npos || body.find("<answer>") != std::string_view::npos ||
      body.find("<reason>") != std::string_view::npos)
    return std::nullopt;
  return TitleReply{std::string(body), title.starts_with("NO "), bareLines || okLines};
}

// These ranges give products from 12 × 11 = 132 to 59 × 19 = 1121, so the expected answer has
// three or four digits.
DemoCard::DemoCard(platform::WindowHost& host) : DemoCard(draw(12, 59), draw(11, 19), host) {}

DemoCard::DemoCard(int a, int b, platform::WindowHost& host)
    : host_(host), a_(a), b_(b), expected_(std::to_string(a * b)) {
  build();
  if (console().timing) console().note("Demo used " + factors(a_, b_));
}

void DemoCard::build() {
  host_.becomeAccessory();
  platform::WindowSpec layout;
  layout.title = "Valtric Check";
  layout.size = platform::Size{300, 138};
  layout.items = {
      {"title", "AXStaticText", "", "", "Valtric Check", {0, 93, 300, 22}},
      {"product", "AXStaticText", "", "", factors(a_, b_), {0, 21, 300, 56}},
  };
  card_ = host_.open(layout);
}

void DemoCard::show() {
  if (!card_) return;
  auto screens = host_.screens();
  if (!screens.empty()) {
    const auto& v = screens.front().visible;
    // Centres the card: a visible area of 1440 by 900 at the origin puts it at x 570, y 381. The
    // 300 by 138 repeats the size in build, so change both. With no screen listed, the card is
    // still ordered front where it was opened.
    card_->setFrame(platform::Rect{v.x + (v.width - 300) / 2, v.y + (v.height - 138) / 2, 300, 138});
  }
  card_->orderFront(false);
}

void DemoCard::hide() {
  if (card_) card_->orderOut();
}

std::unique_ptr<TitleStore> preferredStore(const Options& options,
                                           const std::function<std::unique_ptr<TitleStore>()>& open) {
  // A null store here is a choice and not a failure, so no fallback is recorded and open is not
  // called.
  if (options.usesWindow()) return nullptr;
  try {
    return open();
  } catch (const base::Failure&) {
    // A caller who demanded the title channel gets the failure itself. Otherwise the null result
    // and the recorded fallback lead on to the window.
    if (options.needsTitle()) throw;
  }
  console().fallback = "title_store";
  return nullptr;
}

TitleReply titleTask(const TitleRequest& request, const Options& options, Session& session, TitleStore& store,
                     platform::WindowHost& host) {
  std::unique_ptr<DemoCard> card;
  if (options.demo) card = std::make_unique<DemoCard>(host);
  // Guards run in reverse order of declaration: the session is cleaned up first, then the card is
  // hidden, and the card object goes last.
  Finally hideCard([&] {
    if (card) card->hide();
  });
  const std::string prompt = request.instructions(options.demo ? demoTask : std::string_view(options.task));

  // Taken before the session is prepared, since that step may bring another application to the
  // front.
  const platform::RunningApp front = host.frontmostApplication();
  bool received = false;
  Finally cleanUp([&] {
    if (!session.sent()) {
      session.finish(true);
    } else if (received && session.requested() && !options.keepOpen) {
      // The composer is hidden only after a reply, and only if this session asked for it. It must
      // be idle with an empty field, so text the user has begun to type there keeps it open.
      const bool ready = base::waitFor(1.5, base::WaitOptions{.every = 0.08},
                                       [&] { return session.idle() && session.item("Hide Composer") != nullptr; });
      const auto field = ready ? session.field() : nullptr;
      const auto text = field ? value(field) : std::nullopt;
      if (text && text->empty() && session.idle() && session.press("Hide Composer")) {
        base::waitFor(2.5, base::WaitOptions{.every = 0.06, .cleanup = true},
                      [&] { return session.launcher() == nullptr && session.item("Show Composer") != nullptr; });
      }
    }
    console().stage("Finished");
  });

  session.prepare(prompt, true, options.noActivate);
  // The last check before sending. If it throws, nothing has been submitted and the guard above
  // takes the unsent branch.
  store.verify();
  const double deadline = base::now() + options.timeout;
  if (card) card->show();
  session.submit();

  const auto& val = session.val();
  // Focus goes back only if the agent really took it and the earlier application is still running.
  if (front && !options.noActivate && front->processIdentifier() != val->processIdentifier() && val->isActive() &&
      !front->isTerminated())
    front->activate();

  const base::Failure timedOut(
      "Timed out waiting for the task title. Valtric may still be working. Check before retrying.",
      base::ExitCode::unconfirmed, "timeout");
  if (!(base::now() < deadline)) throw timedOut;
  std::optional<double> unparsedSince;
  for (;;) {
    base::checkInterrupt();
    if (val->isTerminated())
      throw base::Failure("Valtric exited. Inspect the task before retrying.", base::ExitCode::appUnavailable);
    std::optional<std::string> title;
    try {
      title = store.completedTitle(session.prompt());
    } catch (const base::Failure& failure) {
      // The task is already sent, so other store failures become "unconfirmed", which tells the
      // caller to look before trying again. The size failure keeps its own message.
      if (failure.kind() == "reply_too_large") throw;
      throw base::Failure("Cannot verify the submitted task record. Check Valtric before retrying.",
                          base::ExitCode::unconfirmed, "title_unconfirmed");
    }
    if (title) {
      if (auto reply = request.parse(*title)) {
        // Set before the demo comparison, so a wrong product still gets the composer hidden.
        received = true;
        if (card && !reply->blocked) {
          const Answer answer(reply->answer, reply->lines ? AnswerFormat::lines : AnswerFormat::text);
          if (answer.text() != card->expected())
            throw base::Failure("The demo expected " + card->expected() + ". Check the displayed calculation.",
                                base::ExitCode::demoFailed);
        }
        console().stage("Received");
        return *reply;
      }
      // A finished title that does not parse gets a little over one second to change, counted from
      // its first sighting and not restarted. An empty result from the store does not start this
      // clock.
      if (!unparsedSince) {
        unparsedSince = base::now();
      } else if (base::now() - *unparsedSince > unparsedLimit) {
        throw base::Failure("Task finished without a complete marked title. Inspect the outcome before retrying.",
                            base::ExitCode::unconfirmed, "title_unconfirmed");
      }
    }
    base::pauseFor(pollEvery);
    if (!(base::now() < deadline)) throw timedOut;
  }
}

}  // namespace valtric::cli
