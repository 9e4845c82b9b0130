#pragma once

#include <QString>

// The keys of the learning activity as the settings store keeps it: those of a resource's record,
// and those of an entry of the queue of completions not yet sent.
namespace quorin::ActivityRecordKeys {

inline const QString kResourceId = QStringLiteral("r_id");
inline const QString kCourseId = QStringLiteral("c_id");
inline const QString kSectionId = QStringLiteral("sectionId");
inline const QString kTitle = QStringLiteral("title");
inline const QString kCourseName = QStringLiteral("course");
inline const QString kType = QStringLiteral("r_type");
inline const QString kImage = QStringLiteral("img");
inline const QString kUrl = QStringLiteral("url");
inline const QString kPosition = QStringLiteral("positionMs");
inline const QString kDuration = QStringLiteral("durationMs");
inline const QString kPageIndex = QStringLiteral("pageIndex");
inline const QString kPageCount = QStringLiteral("pageCount");
inline const QString kProgress = QStringLiteral("prog");
inline const QString kCompleted = QStringLiteral("completed");
inline const QString kWatermark = QStringLiteral("watermarkEnabled");
inline const QString kShareable = QStringLiteral("isShareable");
inline const QString kHidden = QStringLiteral("hiddenFromRecent");
inline const QString kTimestamp = QStringLiteral("timestamp");

inline const QString kEntryResourceId = QStringLiteral("resourceId");
inline const QString kEntryCourseId = QStringLiteral("courseId");
inline const QString kHadPreviousRecord = QStringLiteral("hadPreviousRecord");
inline const QString kPreviousRecord = QStringLiteral("previousRecord");

} // namespace quorin::ActivityRecordKeys
