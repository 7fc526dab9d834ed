// Where the slot screen draws its parts on the 640x480 screen.
#pragma once

constexpr int kReelWindowLeft = 139;
constexpr int kReelWindowTop = 70;
constexpr int kReelWindowRight = 517;
constexpr int kReelWindowBottom = 250;
constexpr int kReelColumnX[3] = {139, 268, 397};
constexpr int kReelRowY[3] = {70, 130, 190};  // top, middle, bottom cells at rest
// Row r of a reel is drawn at this y plus 60 r plus the reel's offset.
constexpr int kReelRowZeroY = 10;

constexpr int kStopButtonX[3] = {225, 315, 405};
constexpr int kStopButtonY = 302;
constexpr int kBetButtonX = 40;
constexpr int kBetButtonY = 298;

constexpr int kNoticeX = 530;
constexpr int kNoticeY = 80;
constexpr int kNoticeClipRight = 630;
constexpr int kNoticeClipBottom = 185;

// The payout panel that normal games clear.
constexpr int kPayoutPanelLeft = 539;
constexpr int kPayoutPanelTop = 208;
constexpr int kPayoutPanelRight = 629;
constexpr int kPayoutPanelBottom = 248;

constexpr int kBannerX = 20;
constexpr int kBannerY = 390;
constexpr int kSettingPictureX = 8;
constexpr int kSettingPictureY = 352;
