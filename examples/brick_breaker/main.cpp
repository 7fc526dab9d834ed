// A small game on the library: knock out the bricks with the ball, keep the ball off the floor.
// ← and → move the paddle, Space sends the ball off (it goes by itself after a second), Esc
// ends. At the end the player types a name for the high-score table, which is kept in
// $XDG_DATA_HOME/brick_breaker/scores.txt (~/.local/share/... without it). Pictures, sounds
// and music come from DATA.DXA, which the build packs from data/; run the program where
// DATA.DXA lies (its build folder).
#include <doriz.h>

#include <errno.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The program runs one loop that moves between a title, a game in play and a name entry, and draws
// and presents one picture a pass whichever of these is showing. A game advances only by Step,
// which moves the paddle and ball and resolves hits before Draw shows the result. When Step
// returns false the finished game stays alive behind the name box, and its score joins a short
// table that is held in memory and rewritten to a text file. Names are kept as UTF-8 and turned
// into CP932 only where the library reads or draws them.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kColumns = 10;
constexpr int kRows = 5;
constexpr int kBrickWidth = 56;
constexpr int kBrickHeight = 20;
constexpr int kBrickGap = 4;
// Centres the wall. The last column has no gap after it, so the width is 10 * 60 - 4 = 596 and the
// left margin is (640 - 596) / 2 = 22.
constexpr int kWallLeft = (kScreenWidth - (kColumns * (kBrickWidth + kBrickGap) - kBrickGap)) / 2;
constexpr int kWallTop = 64;
constexpr int kPaddleWidth = 80;
constexpr int kPaddleHeight = 12;
constexpr int kPaddleY = 440;
constexpr int kBallRadius = 6;
constexpr int kLives = 3;
// Counted in CP932 bytes, not characters, so a name of two-byte characters holds at most eight.
constexpr int kNameBytes = 16;
constexpr size_t kTableSize = 5;

// Each row's colour, top to bottom; higher rows score more.
const int kRowColours[kRows][3] = {
    {255, 80, 80}, {255, 160, 60}, {250, 220, 70}, {90, 210, 110}, {90, 150, 255}};

// One line of the table, both in memory and in the file, where it is the points, a tab and the
// name.
struct Score {
    int points;
    std::string name;  // UTF-8, as the file keeps it
};

struct Sounds {
    int paddle, brick, miss;
};

// ---- Text between the library's CP932 and the file's UTF-8

std::string Recode(const std::string& text, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    // Four output bytes for each input byte leave ample room for either direction used here; what
    // is not filled is cut off at the end.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* at = out.data();
    size_t out_left = out.size();
    // A character the other side lacks is left out rather than ending the name there.
    while (in_left > 0 && iconv(cd, &in, &in_left, &at, &out_left) == static_cast<size_t>(-1)) {
        // iconv has already moved the pointers past what it converted, so stepping over one input
        // byte lets the loop go on from there. Any other error, such as a full output buffer, ends
        // the loop and keeps the text made so far.
        if (errno != EILSEQ && errno != EINVAL) break;
        ++in;
        --in_left;
    }
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

// ---- The high-score table

std::string ScoreFolder() {
    // A relative XDG_DATA_HOME is to be ignored, as an unset one.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/')
        return std::string(data_home) + "/brick_breaker";
    const char* home = std::getenv("HOME");
    // Without HOME the path starts at the current folder.
    return std::string(home != nullptr ? home : ".") + "/.local/share/brick_breaker";
}

std::vector<Score> ReadScores() {
    std::vector<Score> scores;
    FILE* file = std::fopen((ScoreFolder() + "/scores.txt").c_str(), "r");
    // No file yet is the normal first run and gives an empty table.
    if (file == nullptr) return scores;
    char line[256];
    // Reading stops at kTableSize entries. The order is taken as the file has it, since AddScore
    // sorts before each write.
    while (std::fgets(line, sizeof line, file) != nullptr && scores.size() < kTableSize) {
        char* tab = std::strchr(line, '\t');
        // A line without a tab is passed over. Otherwise the tab becomes the terminator, so atoi
        // sees just the points and the name starts right behind it.
        if (tab == nullptr) continue;
        *tab = '\0';
        std::string name = tab + 1;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        scores.push_back({std::atoi(line), name});
    }
    std::fclose(file);
    return scores;
}

// Makes the folder (and its parents) on first use.
bool MakeFolders(const std::string& path) {
    // Starts at 1 to pass over a leading slash, and runs to path.size() so that the full path is
    // made as well. For /a/b it makes /a at 2 and /a/b at 4.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        // A folder that is already there counts as success, so this can run before each write.
        if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// A new table takes the old one's place whole, so a crash mid-write loses nothing.
bool WriteScores(const std::vector<Score>& scores) {
    const std::string folder = ScoreFolder();
    if (!MakeFolders(folder)) return false;
    const std::string path = folder + "/scores.txt";
    // It lies in the same folder as the table, so the rename stays within one file system, where
    // it replaces the old file in one step.
    const std::string temporary = path + ".new";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) return false;
    for (const Score& s : scores) std::fprintf(file, "%d\t%s\n", s.points, s.name.c_str());
    const bool written = std::fflush(file) == 0 && std::fclose(file) == 0;
    return written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

void AddScore(std::vector<Score>& scores, int points, const std::string& name) {
    scores.push_back({points, name});
    // The sort is stable and the new entry was added last, so on equal points it goes below the
    // older ones. In a full table it may therefore be the one cut off.
    std::stable_sort(scores.begin(), scores.end(),
                     [](const Score& a, const Score& b) { return a.points > b.points; });
    if (scores.size() > kTableSize) scores.resize(kTableSize);
}

// ---- Drawing helpers

void DrawCentred(int y, const char* text, uint32_t colour) {
    DrawTextAt((kScreenWidth - MeasureTextWidth(text)) / 2, y, text, colour, 0);
}

void DrawCentredToHandle(int y, const char* text, uint32_t colour, int font, uint32_t edge) {
    DrawTextToHandle((kScreenWidth - MeasureTextWidthToHandle(text, font)) / 2, y, text, colour,
                     font, edge, 0);
}

void DrawScoreTable(const std::vector<Score>& scores, int y) {
    const uint32_t gold = MakeColorValue(250, 220, 70);
    const uint32_t white = MakeColorValue(255, 255, 255);
    DrawCentred(y, "ハイスコア", gold);
    if (scores.empty()) DrawCentred(y + 28, "まだ記録がありません", white);
    for (size_t i = 0; i < scores.size(); ++i) {
        const std::string name = Recode(scores[i].name, "CP932", "UTF-8");
        // The padding counts bytes, which is why the name is recoded first: in CP932 a full-width
        // character takes two bytes, matching its two columns. The width of 16 equals kNameBytes.
        DrawTextFormat(200, y + 28 + static_cast<int>(i) * 22, white, "%zu. %-16s %6d", i + 1,
                       name.c_str(), scores[i].points);
    }
}

// ---- Sound that follows the ball: panned to its side, louder the harder it hits

int PanFor(float x) {
    // The middle of the screen gives 0 and the edges -255 and 255; x = 480 gives 160 * 255 / 320,
    // cut to 127. The clamp covers positions beyond the edges.
    const int pan = static_cast<int>((x - kScreenWidth / 2) * 255 / (kScreenWidth / 2));
    return std::clamp(pan, -255, 255);
}

void PlayAt(int sound, float x, int volume) {
    // Pan and volume are set before the start, so the sound begins with the values of this hit.
    SetSoundHandlePan(sound, PanFor(x));
    SetSoundHandleVolume(sound, std::clamp(volume, 0, 255));
    PlaySoundHandle(sound, 1, 1);
}

// ---- One game

class Game {
  public:
    // bricks_ is the one member with no initial value of its own, so it is filled here.
    Game(int paddle_picture, int brick_picture, const Sounds& sounds)
        : paddle_picture_(paddle_picture), brick_picture_(brick_picture), sounds_(sounds) {
        for (bool& b : bricks_) b = true;
        ServeBall();
    }

    // One frame's move; false once the game is over.
    bool Step(bool left, bool right, bool launch) {
        if (left) paddle_x_ -= 7;
        if (right) paddle_x_ += 7;
        paddle_x_ = std::clamp(paddle_x_, 0, kScreenWidth - kPaddleWidth);
        if (held_) {
            // While held, the ball is placed from the paddle each frame, after the paddle has
            // moved. The constructor and ServeBall leave its position alone and rely on this
            // running before the next Draw.
            ball_x_ = paddle_x_ + kPaddleWidth / 2.0f;
            ball_y_ = kPaddleY - kBallRadius - 1.0f;
            // Space or the 60th held frame lets go, which is about a second at the main loop's 16
            // ms wait. The ball first moves in the following frame.
            if (launch || ++held_frames_ >= 60) held_ = false;
            return true;
        }
        ball_x_ += vx_;
        ball_y_ += vy_;
        if (ball_x_ < kBallRadius || ball_x_ > kScreenWidth - kBallRadius) {
            vx_ = -vx_;
            // Putting the ball back on the limit keeps the next frame from finding it still
            // outside and turning it round again.
            ball_x_ = std::clamp(ball_x_, float(kBallRadius), float(kScreenWidth - kBallRadius));
        }
        if (ball_y_ < kBallRadius) {
            vy_ = -vy_;
            ball_y_ = kBallRadius;
        }
        HitPaddle();
        HitBrick();
        // The ball is lost once it is wholly below the screen, at y above 486, so it is out of
        // sight until the next Step puts it on the paddle.
        if (ball_y_ > kScreenHeight + kBallRadius) {
            PlayAt(sounds_.miss, ball_x_, 255);
            if (--lives_ == 0) return false;
            ServeBall();
        }
        // False here means the wall is cleared, while the return above means the last life is
        // gone. The caller tells the two apart with cleared().
        return bricks_left_ > 0;
    }

    void Draw() const {
        const uint32_t white = MakeColorValue(255, 255, 255);
        for (int row = 0; row < kRows; ++row) {
            SetTintRGB(kRowColours[row][0], kRowColours[row][1], kRowColours[row][2]);
            for (int column = 0; column < kColumns; ++column) {
                if (!bricks_[row * kColumns + column]) continue;
                DrawGraphAt(BrickX(column), BrickY(row), brick_picture_, 0);
            }
        }
        // The tint stays in force after the bricks, so it goes back to full white before the
        // paddle picture is drawn.
        SetTintRGB(255, 255, 255);
        SetBlendState(1, 255);
        DrawGraphAt(paddle_x_, kPaddleY, paddle_picture_, 1);
        // Blending is needed for the paddle's picture alone and is switched off again for what
        // follows, including the next frame's drawing.
        SetBlendState(0, 255);
        DrawCircleAt(static_cast<int>(ball_x_), static_cast<int>(ball_y_), kBallRadius, white, 1);
        DrawTextFormat(16, 16, white, "スコア %d", score_);
        DrawTextFormat(kScreenWidth - 120, 16, white, "のこり %d", lives_);
        // Starts at 1 because one life is the ball in play: with three lives, two rings are drawn,
        // at x = 614 and 628.
        for (int i = 1; i < lives_; ++i) DrawCircleAt(kScreenWidth - 40 + i * 14, 24, 5, white, 0);
    }

    int score() const { return score_; }
    bool cleared() const { return bricks_left_ == 0; }

  private:
    static int BrickX(int column) { return kWallLeft + column * (kBrickWidth + kBrickGap); }
    static int BrickY(int row) { return kWallTop + row * (kBrickHeight + kBrickGap); }

    void ServeBall() {
        held_ = true;
        held_frames_ = 0;
        vx_ = 3.0f;
        vy_ = -4.0f;
    }

    void HitPaddle() {
        // Only a falling ball counts, so one just sent up is not caught again. The ball's centre
        // must be between y = 434 and 446, a band of 12 that a fall of at most 5 a frame cannot
        // jump over.
        if (vy_ <= 0 || ball_y_ + kBallRadius < kPaddleY || ball_y_ - kBallRadius > kPaddleY ||
            ball_x_ < paddle_x_ || ball_x_ > paddle_x_ + kPaddleWidth)
            return;
        // Where it lands on the paddle sets the angle: the edges send it out wide.
        const float from_centre = (ball_x_ - paddle_x_ - kPaddleWidth / 2.0f) / (kPaddleWidth / 2);
        // from_centre runs from -1 to 1. With the paddle at 280 and the ball at 340 it is 20 / 40
        // = 0.5, giving vx 2.5 and vy -4. The floor of 3 on the upward speed keeps a ball off the
        // edge from flying nearly flat.
        vx_ = 5.0f * from_centre;
        vy_ = -std::max(3.0f, 5.0f - 2.0f * std::abs(from_centre));
        ball_y_ = kPaddleY - kBallRadius;
        PlayAt(sounds_.paddle, ball_x_, 160 + static_cast<int>(95 * std::abs(from_centre)));
    }

    void HitBrick() {
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                bool& brick = bricks_[row * kColumns + column];
                if (!brick) continue;
                // The brick is grown by the ball's radius on every side, so the ball can be tested
                // as a single point. This treats the corners as square.
                const float left = BrickX(column) - kBallRadius;
                const float right = BrickX(column) + kBrickWidth + kBallRadius;
                const float top = BrickY(row) - kBallRadius;
                const float bottom = BrickY(row) + kBrickHeight + kBallRadius;
                if (ball_x_ < left || ball_x_ > right || ball_y_ < top || ball_y_ > bottom)
                    continue;
                brick = false;
                --bricks_left_;
                // The top row gives 50 points and the bottom row 10.
                score_ += 10 * (kRows - row);
                // Off the side it came in by: the nearer of the two edges it crossed.
                const float dx = std::min(ball_x_ - left, right - ball_x_);
                const float dy = std::min(ball_y_ - top, bottom - ball_y_);
                // A small dx means the ball is just inside the left or right edge, so the sideways
                // speed turns. With dx = 2 and dy = 5 vx flips; a tie flips vy.
                if (dx < dy)
                    vx_ = -vx_;
                else
                    vy_ = -vy_;
                // Higher rows ring louder.
                PlayAt(sounds_.brick, ball_x_, 255 - row * 30);
                // At most one brick goes per frame. The grown rectangles of neighbours overlap, as
                // the gap is 4 and the growth 12, and a second hit could undo the turn just made.
                // The first in row order wins.
                return;
            }
        }
    }

    int paddle_picture_, brick_picture_;
    Sounds sounds_;
    bool bricks_[kRows * kColumns];
    int bricks_left_ = kRows * kColumns;
    int paddle_x_ = (kScreenWidth - kPaddleWidth) / 2;
    float ball_x_ = 0, ball_y_ = 0, vx_ = 0, vy_ = 0;
    bool held_ = true;
    // Frames since the serve, counted only while held_ is true.
    int held_frames_ = 0;
    int score_ = 0;
    int lives_ = kLives;
};

// Keys that count once per press.
class Presses {
  public:
    // Call it once per frame for each key: a second call in the same frame finds the key already
    // down and returns false. The key must be below 256, the size of was_down_.
    bool Pressed(int key) {
        const bool down = IsKeyDown(key) != 0;
        const bool pressed = down && !was_down_[key];
        was_down_[key] = down;
        return pressed;
    }

  private:
    bool was_down_[256] = {};
};

// Enter leads from kTitle to kPlay, the end of a game to kName, and the end of the input back to
// kTitle.
enum class Screen { kTitle, kPlay, kName };

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SetWindowTitleText("ブロックくずし");
    ChangeWindowMode(1);
    if (StartUpLibrary() == -1) return 1;
    SelectDrawTarget(-2);

    const int paddle_picture = LoadGraphFile("data\\paddle.png", 0);
    const int brick_picture = LoadGraphFile("data\\brick.png", 0);
    const Sounds sounds{LoadSoundFile("data\\paddle.wav", 4, -1),
                        LoadSoundFile("data\\brick.wav", 4, -1),
                        LoadSoundFile("data\\miss.wav", 1, -1)};
    if (paddle_picture == -1 || brick_picture == -1 || sounds.paddle == -1 || sounds.brick == -1 ||
        sounds.miss == -1) {
        // The library is already running here, so it is shut down before leaving.
        ShutDownLibrary();
        return 1;
    }
    // A large edged face for the title; the default font where it cannot be made.
    int title_font = CreateFontToHandle(nullptr, 40, 6, kFontTypeEdge, -1, 2, 0, -1, -1);
    if (title_font == -1) title_font = GetDefaultFontHandle();
    // The music is a pleasure, not a need: the game plays without it.
    PlayMusicFile("data\\music.mid", 3);
    SetMusicVolume(200);

    const uint32_t background = MakeColorValue(16, 20, 40);
    const uint32_t white = MakeColorValue(255, 255, 255);
    const uint32_t grey = MakeColorValue(170, 170, 190);
    std::vector<Score> scores = ReadScores();
    Screen screen = Screen::kTitle;
    // Holds a value from Enter on the title until the name entry ends. The kPlay and kName cases
    // use it without a check.
    std::optional<Game> game;
    int name_input = -1;
    int final_score = 0;
    Presses presses;
    bool running = true;

    while (running && PumpWindowMessages() == 0) {
        // All three keys are read on every pass, even where a screen ignores them, so that a key
        // still held from one screen does not count as a new press on the next.
        const bool escape = presses.Pressed(DIK_ESCAPE);
        const bool enter = presses.Pressed(DIK_RETURN);
        const bool space = presses.Pressed(DIK_SPACE);
        // Covers the whole of the last frame, since each screen draws only its own parts.
        DrawRectangle(0, 0, kScreenWidth, kScreenHeight, background, 1);

        switch (screen) {
            case Screen::kTitle:
                if (escape) {
                    running = false;
                    break;
                }
                if (enter) {
                    game.emplace(paddle_picture, brick_picture, sounds);
                    SetMusicVolume(120);
                    screen = Screen::kPlay;
                    break;
                }
                DrawCentredToHandle(72, "ブロックくずし", white, title_font,
                                    MakeColorValue(40, 90, 200));
                DrawCentred(136, "Enter ではじめる　Esc でおわる", grey);
                DrawCentred(160, "← → でパドル、スペースでボールを打ち出す", grey);
                DrawScoreTable(scores, 240);
                break;

            case Screen::kPlay:
                if (escape) {
                    running = false;
                    break;
                }
                if (!game->Step(IsKeyDown(DIK_LEFT) != 0, IsKeyDown(DIK_RIGHT) != 0, space)) {
                    // The score is copied because the name screen needs it until it is saved,
                    // after which the game is dropped.
                    final_score = game->score();
                    name_input = MakeKeyInputHandle(kNameBytes, 1, 0, 0);
                    SetActiveKeyInput(name_input);
                    SetMusicVolume(255);
                    screen = Screen::kName;
                }
                // Draws the last frame too, as the game is still there when Step has returned
                // false.
                game->Draw();
                break;

            case Screen::kName: {
                const int state = GetKeyInputState(name_input);
                // Zero means the player is still typing. State 1 saves the name; any other state
                // goes back to the title without an entry.
                if (state != 0) {
                    if (state == 1) {
                        // One byte more than the input allows, for the terminator.
                        char name[kNameBytes + 1];
                        GetKeyInputText(name_input, name, sizeof name);
                        const std::string utf8 = Recode(name, "UTF-8", "CP932");
                        // An empty name, or one of which nothing could be recoded, is entered as a
                        // question mark. The table in memory keeps the entry even if the file
                        // cannot be written.
                        AddScore(scores, final_score, utf8.empty() ? "?" : utf8);
                        if (!WriteScores(scores))
                            WriteLogFormat("ハイスコアを %s に書けませんでした",
                                           ScoreFolder().c_str());
                    }
                    DeleteKeyInput(name_input);
                    name_input = -1;
                    game.reset();
                    screen = Screen::kTitle;
                    break;
                }
                game->Draw();
                DrawRectangle(120, 180, 520, 320, MakeColorValue(0, 0, 0), 1);
                DrawRectangle(120, 180, 520, 320, white, 0);
                DrawCentred(196, game->cleared() ? "ぜんぶくずした！" : "ゲームオーバー", white);
                DrawTextFormat(160, 228, white, "スコア %d　なまえを入れて Enter", final_score);
                DrawKeyInputText(160, 268, name_input);
                break;
            }
        }
        PresentBackScreen();
        WaitMilliseconds(16);
    }
    // Closing the window during name entry leaves the loop with the input handle still open, so it
    // is freed before the library shuts down.
    if (name_input != -1) DeleteKeyInput(name_input);
    ShutDownLibrary();
    return 0;
}

// The runtime's start hands over to WinMain, as the game's does.
int main() {
    // A writable array, because WinMain takes its command line as a non-const pointer.
    char command_line[] = "";
    return WinMain(nullptr, nullptr, command_line, 0);
}
