<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ar_EG" sourcelanguage="en_US">
<context>
    <name>AboutPane</name>
    <message>
        <source>Checking for updates…</source>
        <translation>جارٍ التحقق من وجود تحديثات…</translation>
    </message>
    <message>
        <source>Quorin is up to date.</source>
        <translation>Quorin محدَّث إلى أحدث إصدار.</translation>
    </message>
    <message>
        <source>Version %1 is available.</source>
        <translation>الإصدار %1 متاح.</translation>
    </message>
    <message>
        <source>Downloading version %1…</source>
        <translation>جارٍ تنزيل الإصدار %1…</translation>
    </message>
    <message>
        <source>Version %1 is verified and ready to install.</source>
        <translation>تم التحقق من الإصدار %1 وهو جاهز للتثبيت.</translation>
    </message>
    <message>
        <source>Required update check is offline. Reconnect within %1 hours.</source>
        <translation>تعذّر التحقق من التحديث المطلوب لعدم وجود اتصال. أعد الاتصال خلال %1 ساعات.</translation>
    </message>
    <message>
        <source>A required update must be installed.</source>
        <translation>يجب تثبيت تحديث مطلوب.</translation>
    </message>
    <message>
        <source>Updates have not been checked yet.</source>
        <translation>لم يتم التحقق من وجود تحديثات بعد.</translation>
    </message>
    <message>
        <source>Detailed diagnostics (always on in this session)</source>
        <translation>التشخيص المفصّل (يعمل دائمًا في هذه الجلسة)</translation>
    </message>
    <message>
        <source>Detailed diagnostics (ends %1)</source>
        <translation>التشخيص المفصّل (ينتهي %1)</translation>
    </message>
    <message>
        <source>Detailed diagnostics for 3 hours</source>
        <translation>التشخيص المفصّل لمدة 3 ساعات</translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>حول %1</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>الإصدار %1</translation>
    </message>
    <message>
        <source>Software updates</source>
        <translation>تحديثات البرنامج</translation>
    </message>
    <message>
        <source>Update download progress</source>
        <translation>تقدّم تنزيل التحديث</translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation>التحقق من وجود تحديثات</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>تثبيت</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>تحديث</translation>
    </message>
    <message>
        <source>What’s new</source>
        <translation>ما الجديد</translation>
    </message>
    <message>
        <source>Privacy policy</source>
        <translation>سياسة الخصوصية</translation>
    </message>
    <message>
        <source>Terms of service</source>
        <translation>شروط الخدمة</translation>
    </message>
    <message>
        <source>Contact support (Telegram)</source>
        <translation>التواصل مع الدعم (تيليجرام)</translation>
    </message>
    <message>
        <source>Save diagnostic ZIP</source>
        <translation>حفظ ملف التشخيص المضغوط (ZIP)</translation>
    </message>
    <message>
        <source>Reveal diagnostic ZIP</source>
        <translation>إظهار ملف التشخيص المضغوط (ZIP)</translation>
    </message>
    <message>
        <source>The diagnostic ZIP could not be saved to %1.</source>
        <translation>تعذّر حفظ ملف التشخيص المضغوط (ZIP) في %1.</translation>
    </message>
</context>
<context>
    <name>AnnouncementDetailsDialog</name>
    <message>
        <source>Announcement</source>
        <translation>إعلان</translation>
    </message>
    <message>
        <source>Got it</source>
        <translation>حسنًا</translation>
    </message>
</context>
<context>
    <name>AppWrapper</name>
    <message>
        <source>Headphones were disconnected. Reconnect them and reopen the video.</source>
        <translation>فُصلت سماعات الرأس. أعد توصيلها ثم افتح الفيديو مرة أخرى.</translation>
    </message>
</context>
<context>
    <name>AppearancePane</name>
    <message>
        <source>Appearance</source>
        <translation>المظهر</translation>
    </message>
    <message>
        <source>Instant (disabled)</source>
        <translation>فوري (معطّل)</translation>
    </message>
    <message>
        <source>Fast</source>
        <translation>سريع</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>عادي</translation>
    </message>
    <message>
        <source>Slow</source>
        <translation>بطيء</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>السمة</translation>
    </message>
    <message>
        <source>System</source>
        <translation>النظام</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>فاتح</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>داكن</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>اللغة</translation>
    </message>
    <message>
        <source>English</source>
        <translation>الإنجليزية</translation>
    </message>
    <message>
        <source>Arabic</source>
        <translation>العربية</translation>
    </message>
    <message>
        <source>Animation speed</source>
        <translation>سرعة الحركة</translation>
    </message>
</context>
<context>
    <name>ChangelogDialog</name>
    <message>
        <source>Got it</source>
        <translation>حسنًا</translation>
    </message>
    <message>
        <source>What’s new</source>
        <translation>ما الجديد</translation>
    </message>
    <message>
        <source>Installed version %1 · build %2</source>
        <translation>الإصدار المثبّت %1 · البنية %2</translation>
    </message>
    <message>
        <source>Collapse %1</source>
        <translation>طي %1</translation>
    </message>
    <message>
        <source>Expand %1</source>
        <translation>توسيع %1</translation>
    </message>
    <message>
        <source>Version %1 · build %2</source>
        <translation>الإصدار %1 · البنية %2</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>الإصدار %1</translation>
    </message>
</context>
<context>
    <name>Course</name>
    <message>
        <source>Loading...</source>
        <translation>جارٍ التحميل...</translation>
    </message>
    <message>
        <source>Lesson</source>
        <translation>درس</translation>
    </message>
    <message>
        <source>No lessons or sections match your search.</source>
        <translation>لا توجد دروس أو أقسام تطابق بحثك.</translation>
    </message>
    <message>
        <source>This resource is no longer available.</source>
        <translation>لم يعد هذا المورد متاحًا.</translation>
    </message>
    <message>
        <source>Starts %1</source>
        <translation>يبدأ في %1</translation>
    </message>
    <message>
        <source>Available now</source>
        <translation>متاح الآن</translation>
    </message>
    <message>
        <source>Timed</source>
        <translation>مؤقّت</translation>
    </message>
    <message>
        <source>Ordinary</source>
        <translation>عادي</translation>
    </message>
    <message>
        <source>Mixed</source>
        <translation>مختلط</translation>
    </message>
    <message>
        <source>Written</source>
        <translation>مقالي</translation>
    </message>
    <message>
        <source>MCQ</source>
        <translation>اختيار من متعدد</translation>
    </message>
    <message>
        <source>1 question</source>
        <translation>سؤال واحد</translation>
    </message>
    <message>
        <source>%1 questions</source>
        <translation>عدد الأسئلة: %1</translation>
    </message>
    <message>
        <source>%1 pages</source>
        <translation>عدد الصفحات: %1</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>فيديو</translation>
    </message>
    <message>
        <source>PDF</source>
        <translation>ملف PDF</translation>
    </message>
    <message>
        <source>1 quality option · %1 each</source>
        <translation>خيار جودة واحد · %1</translation>
    </message>
    <message>
        <source>%1 quality options · %2 each</source>
        <translation>عدد خيارات الجودة: %1 · %2 لكل منها</translation>
    </message>
    <message>
        <source>Switch audio to wired or Bluetooth headphones before opening this video.</source>
        <translation>حوّل الصوت إلى سماعات رأس سلكية أو بلوتوث قبل فتح هذا الفيديو.</translation>
    </message>
    <message>
        <source>This course item type is not supported yet.</source>
        <translation>نوع عنصر الدورة هذا غير مدعوم بعد.</translation>
    </message>
    <message>
        <source>The PDF export could not be started.</source>
        <translation>تعذّر بدء تصدير ملف PDF.</translation>
    </message>
    <message>
        <source>Couldn&apos;t download: %1</source>
        <translation>تعذّر التنزيل: %1</translation>
    </message>
    <message>
        <source>PDF saved successfully.</source>
        <translation>تم حفظ ملف PDF بنجاح.</translation>
    </message>
    <message>
        <source>You&apos;re offline</source>
        <translation>أنت غير متصل بالإنترنت</translation>
    </message>
    <message>
        <source>Content unavailable</source>
        <translation>المحتوى غير متاح</translation>
    </message>
    <message>
        <source>This device is offline, so the course cannot be loaded. Lectures and documents you downloaded are in the offline vault.</source>
        <translation>هذا الجهاز غير متصل بالإنترنت، لذا تعذّر تحميل الدورة. المحاضرات والمستندات التي نزّلتها موجودة في الخزنة دون اتصال.</translation>
    </message>
    <message>
        <source>Open the offline vault</source>
        <translation>فتح الخزنة دون اتصال</translation>
    </message>
    <message>
        <source>Couldn&apos;t remove the download: %1</source>
        <translation>تعذّرت إزالة التنزيل: %1</translation>
    </message>
    <message>
        <source>No answer from the server</source>
        <translation>لا ردّ من الخادم</translation>
    </message>
    <message>
        <source>The server did not answer in time, so the course could not be loaded. Try again in a moment; lectures and documents you downloaded are in the offline vault.</source>
        <translation>لم يستجب الخادم في الوقت المحدد، لذا تعذّر تحميل الدورة. حاول مرة أخرى بعد قليل؛ المحاضرات والمستندات التي نزّلتها موجودة في الخزنة دون اتصال.</translation>
    </message>
</context>
<context>
    <name>CourseBreadcrumb</name>
    <message>
        <source>Home</source>
        <translation>الرئيسية</translation>
    </message>
</context>
<context>
    <name>CourseCard</name>
    <message>
        <source>Course title</source>
        <translation>عنوان المقرر</translation>
    </message>
    <message>
        <source>Unknown author</source>
        <translation>مؤلف غير معروف</translation>
    </message>
</context>
<context>
    <name>CourseGroupHeaderRow</name>
    <message>
        <source>Collapse %1</source>
        <translation>طي %1</translation>
    </message>
    <message>
        <source>Expand %1</source>
        <translation>توسيع %1</translation>
    </message>
    <message>
        <source>Expanded</source>
        <translation>موسّع</translation>
    </message>
    <message>
        <source>Collapsed</source>
        <translation>مطوي</translation>
    </message>
</context>
<context>
    <name>CourseHeader</name>
    <message>
        <source>Unknown author</source>
        <translation>مؤلف غير معروف</translation>
    </message>
    <message>
        <source>Your progress</source>
        <translation>تقدّمك</translation>
    </message>
    <message>
        <source>Curriculum</source>
        <translation>المنهج</translation>
    </message>
</context>
<context>
    <name>CourseNavigationPane</name>
    <message>
        <source>Search lessons</source>
        <translation>ابحث في الدروس</translation>
    </message>
    <message>
        <source>Search lessons and sections</source>
        <translation>ابحث في الدروس والأقسام</translation>
    </message>
    <message>
        <source>Collapse all</source>
        <translation>طي الكل</translation>
    </message>
    <message>
        <source>Expand all</source>
        <translation>توسيع الكل</translation>
    </message>
</context>
<context>
    <name>CourseResourceGroup</name>
    <message>
        <source>%1, %2 items</source>
        <translation>%1، %2 عناصر</translation>
    </message>
    <message>
        <source>Expanded</source>
        <translation>موسّع</translation>
    </message>
    <message>
        <source>Collapsed</source>
        <translation>مطوي</translation>
    </message>
    <message>
        <source>Lesson</source>
        <translation>درس</translation>
    </message>
</context>
<context>
    <name>CourseResourceRules</name>
    <message>
        <source>Original</source>
        <translation>الأصلية</translation>
    </message>
</context>
<context>
    <name>CourseTreeRow</name>
    <message>
        <source>%1, %2 items</source>
        <translation>%1، %2 عناصر</translation>
    </message>
    <message>
        <source>Expanded</source>
        <translation>موسّع</translation>
    </message>
    <message>
        <source>Collapsed</source>
        <translation>مطوي</translation>
    </message>
    <message>
        <source>Collapse %1</source>
        <translation>طي %1</translation>
    </message>
    <message>
        <source>Expand %1</source>
        <translation>توسيع %1</translation>
    </message>
</context>
<context>
    <name>CryptoManager</name>
    <message>
        <source>The operating system secure vault is unavailable. Unlock it and retry.</source>
        <translation>خزنة نظام التشغيل الآمنة غير متاحة. افتحها ثم أعد المحاولة.</translation>
    </message>
</context>
<context>
    <name>DownloadActionControl</name>
    <message>
        <source>Finding download qualities…</source>
        <translation>جارٍ البحث عن جودات التنزيل…</translation>
    </message>
    <message>
        <source>Secure storage is initializing</source>
        <translation>جارٍ تهيئة التخزين الآمن</translation>
    </message>
    <message>
        <source>Secure storage unavailable — click to retry</source>
        <translation>التخزين الآمن غير متاح — انقر لإعادة المحاولة</translation>
    </message>
    <message>
        <source>Remove download</source>
        <translation>إزالة التنزيل</translation>
    </message>
    <message>
        <source>Pause download</source>
        <translation>إيقاف التنزيل مؤقتًا</translation>
    </message>
    <message>
        <source>Resume download</source>
        <translation>استئناف التنزيل</translation>
    </message>
    <message>
        <source>Download again</source>
        <translation>تنزيل مرة أخرى</translation>
    </message>
    <message>
        <source>Download offline</source>
        <translation>تنزيل للمشاهدة دون اتصال</translation>
    </message>
    <message>
        <source>Remove damaged download</source>
        <translation>إزالة التنزيل التالف</translation>
    </message>
    <message>
        <source>Cancel download</source>
        <translation>إلغاء التنزيل</translation>
    </message>
    <message>
        <source>Remove download?</source>
        <translation>إزالة التنزيل؟</translation>
    </message>
    <message>
        <source>Are you sure you want to completely remove this downloaded video? This action cannot be undone.</source>
        <translation>هل أنت متأكد من أنك تريد إزالة هذا الفيديو الذي تم تنزيله نهائيًا؟ لا يمكن التراجع عن هذا الإجراء.</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>إزالة</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
    <message>
        <source>This download was already removed.</source>
        <translation>سبقت إزالة هذا التنزيل.</translation>
    </message>
</context>
<context>
    <name>DownloadManager</name>
    <message>
        <source>Original</source>
        <translation>الأصلية</translation>
    </message>
    <message>
        <source>Failed to write to cache</source>
        <translation>تعذّرت الكتابة في ذاكرة التخزين</translation>
    </message>
    <message>
        <source>You no longer have access to this course.</source>
        <translation>لم يعد لديك وصول إلى هذا المقرر.</translation>
    </message>
    <message>
        <source>The video playlist could not be downloaded.</source>
        <translation>تعذّر تنزيل قائمة تشغيل الفيديو.</translation>
    </message>
    <message>
        <source>Select a video quality before downloading.</source>
        <translation>اختر جودة الفيديو قبل التنزيل.</translation>
    </message>
    <message>
        <source>The damaged download no longer exists.</source>
        <translation>لم يعد التنزيل التالف موجودًا.</translation>
    </message>
    <message>
        <source>No downloadable video quality could be resolved. The damaged download was preserved.</source>
        <translation>تعذّر العثور على جودة فيديو قابلة للتنزيل. تم الإبقاء على التنزيل التالف.</translation>
    </message>
    <message>
        <source>The selected video quality is not a media playlist.</source>
        <translation>جودة الفيديو المختارة ليست قائمة تشغيل وسائط.</translation>
    </message>
    <message>
        <source>Select a specific video quality, not Auto.</source>
        <translation>اختر جودة فيديو محددة، لا الجودة التلقائية.</translation>
    </message>
    <message>
        <source>The selected video quality could not be validated. The damaged download was preserved.</source>
        <translation>تعذّر التحقق من جودة الفيديو المختارة. تم الإبقاء على التنزيل التالف.</translation>
    </message>
    <message>
        <source>Offline document metadata is missing.</source>
        <translation>بيانات المستند المحفوظ للعرض دون اتصال مفقودة.</translation>
    </message>
    <message>
        <source>Offline document data is incomplete.</source>
        <translation>بيانات المستند المحفوظ للعرض دون اتصال غير مكتملة.</translation>
    </message>
    <message>
        <source>Offline document data could not be opened.</source>
        <translation>تعذّر فتح بيانات المستند المحفوظ للعرض دون اتصال.</translation>
    </message>
    <message>
        <source>Offline document data is empty.</source>
        <translation>بيانات المستند المحفوظ للعرض دون اتصال فارغة.</translation>
    </message>
    <message>
        <source>Offline document data is corrupt or cannot be decrypted.</source>
        <translation>بيانات المستند المحفوظ للعرض دون اتصال تالفة أو يتعذّر فك تشفيرها.</translation>
    </message>
    <message>
        <source>The video playlist is invalid or unsupported.</source>
        <translation>قائمة تشغيل الفيديو غير صالحة أو غير مدعومة.</translation>
    </message>
    <message>
        <source>The video source is unavailable.</source>
        <translation>مصدر الفيديو غير متاح.</translation>
    </message>
    <message>
        <source>Downloaded video data is incomplete. Download it again.</source>
        <translation>بيانات الفيديو المنزّلة غير مكتملة. نزّله مرة أخرى.</translation>
    </message>
    <message>
        <source>The disk is full: this download needs %1 of free space. Free some space, then resume it.</source>
        <translation>القرص ممتلئ: يحتاج هذا التنزيل إلى %1 من المساحة الفارغة. أفرغ بعض المساحة، ثم استأنفه.</translation>
    </message>
    <message>
        <source>The media server did not send the whole file. Download it again.</source>
        <translation>لم يُرسل خادم الوسائط الملف كاملًا. نزّله مرة أخرى.</translation>
    </message>
    <message>
        <source>No download can be added while your list of offline downloads cannot be read.</source>
        <translation>لا يمكن إضافة أي تنزيل ما دامت قائمة تنزيلاتك دون اتصال غير قابلة للقراءة.</translation>
    </message>
    <message>
        <source>The download address is invalid or not supported.</source>
        <translation>عنوان التنزيل غير صالح أو غير مدعوم.</translation>
    </message>
    <message>
        <source>The media server sent an answer this download cannot use.</source>
        <translation>أرسل خادم الوسائط ردًا لا يمكن لهذا التنزيل استخدامه.</translation>
    </message>
    <message>
        <source>A new list could not be started: a copy of the damaged one could not be kept. Free some disk space and try again.</source>
        <translation>تعذّر بدء قائمة جديدة: لم يمكن الاحتفاظ بنسخة من القائمة التالفة. حرّر بعض المساحة على القرص وحاول مرة أخرى.</translation>
    </message>
    <message>
        <source>A new list could not be started: it could not be saved. Free some disk space and try again.</source>
        <translation>تعذّر بدء قائمة جديدة: لم يمكن حفظها. حرّر بعض المساحة على القرص وحاول مرة أخرى.</translation>
    </message>
    <message>
        <source>Your list of offline downloads was damaged. Start a new list in the offline vault to change your downloads again.</source>
        <translation>تلفت قائمة تنزيلاتك دون اتصال. ابدأ قائمة جديدة في الخزنة دون اتصال لتتمكن من تغيير تنزيلاتك مجددًا.</translation>
    </message>
    <message>
        <source>There is no room on the disk to save your list of offline downloads. Free some space, then try again.</source>
        <translation>لا توجد مساحة على القرص لحفظ قائمة تنزيلاتك دون اتصال. أفرغ بعض المساحة، ثم حاول مرة أخرى.</translation>
    </message>
    <message>
        <source>Your list of offline downloads could not be saved. Try again; if it keeps failing, check the disk.</source>
        <translation>تعذّر حفظ قائمة تنزيلاتك دون اتصال. حاول مرة أخرى، وإن استمر الإخفاق فافحص القرص.</translation>
    </message>
</context>
<context>
    <name>DownloadQualityPopup</name>
    <message>
        <source>Size unavailable</source>
        <translation>الحجم غير متاح</translation>
    </message>
    <message>
        <source>Download %1</source>
        <translation>تنزيل %1</translation>
    </message>
    <message>
        <source>Select download quality</source>
        <translation>اختر جودة التنزيل</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
</context>
<context>
    <name>EducationSelector</name>
    <message>
        <source>Year %1</source>
        <translation>السنة %1</translation>
    </message>
    <message>
        <source>Educational level</source>
        <translation>المرحلة التعليمية</translation>
    </message>
    <message>
        <source>School</source>
        <translation>مدرسة</translation>
    </message>
    <message>
        <source>University</source>
        <translation>جامعة</translation>
    </message>
    <message>
        <source>Institution</source>
        <translation>المؤسسة التعليمية</translation>
    </message>
    <message>
        <source>Academic year</source>
        <translation>السنة الدراسية</translation>
    </message>
    <message>
        <source>Select your educational level, institution, and academic year.</source>
        <translation>اختر مرحلتك التعليمية ومؤسستك التعليمية وسنتك الدراسية.</translation>
    </message>
    <message>
        <source>Complete your educational level, institution, and academic year, or clear the education selection.</source>
        <translation>أكمل مرحلتك التعليمية ومؤسستك التعليمية وسنتك الدراسية، أو امسح اختيار التعليم.</translation>
    </message>
    <message>
        <source>Clear education selection</source>
        <translation>مسح اختيار التعليم</translation>
    </message>
</context>
<context>
    <name>FileDialog</name>
    <message>
        <source>File name</source>
        <translation>اسم الملفّ</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>نوع الملفّات</translation>
    </message>
</context>
<context>
    <name>FloatingSupportAction</name>
    <message>
        <source>Contact support</source>
        <translation>تواصل مع الدعم</translation>
    </message>
    <message>
        <source>Open the Quorin support chat</source>
        <translation>فتح محادثة دعم Quorin</translation>
    </message>
</context>
<context>
    <name>HardwareCrypto</name>
    <message>
        <source>Offline downloads require the operating system secure vault to be available. Online streaming remains available.</source>
        <translation>تتطلب التنزيلات دون اتصال توفّر الخزنة الآمنة لنظام التشغيل. ولا يزال البث عبر الإنترنت متاحًا.</translation>
    </message>
    <message>
        <source>Offline downloads require TPM 2.0 or an unlocked Secret Service keyring.</source>
        <translation>تتطلب التنزيلات دون اتصال وحدة TPM 2.0 أو سلسلة مفاتيح Secret Service غير مقفلة.</translation>
    </message>
</context>
<context>
    <name>HelpCircleButton</name>
    <message>
        <source>Keyboard shortcuts</source>
        <translation>اختصارات لوحة المفاتيح</translation>
    </message>
</context>
<context>
    <name>Home</name>
    <message>
        <source>Settings</source>
        <translation>الإعدادات</translation>
    </message>
    <message>
        <source>Hide vault</source>
        <translation>إخفاء الخزنة</translation>
    </message>
    <message>
        <source>Show vault</source>
        <translation>إظهار الخزنة</translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation>الإشعارات</translation>
    </message>
    <message>
        <source>Showing saved course information.</source>
        <translation>تُعرض معلومات المقررات المحفوظة.</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>تسجيل الدخول</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>إعادة المحاولة</translation>
    </message>
    <message>
        <source>Ungrouped courses</source>
        <translation>مقررات غير مصنفة</translation>
    </message>
    <message>
        <source>Continue learning</source>
        <translation>تابع التعلم</translation>
    </message>
    <message>
        <source>Just now</source>
        <translation>الآن</translation>
    </message>
    <message>
        <source>%1m ago</source>
        <translation>منذ %1 د</translation>
    </message>
    <message>
        <source>%1h ago</source>
        <translation>منذ %1 س</translation>
    </message>
    <message>
        <source>%1d ago</source>
        <translation>منذ %1 ي</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>غير معروف</translation>
    </message>
    <message>
        <source>Course title</source>
        <translation>عنوان المقرر</translation>
    </message>
    <message>
        <source>Unknown author</source>
        <translation>مؤلف غير معروف</translation>
    </message>
    <message>
        <source>Your courses</source>
        <translation>مقرراتك</translation>
    </message>
    <message>
        <source>No courses are available yet.</source>
        <translation>لا توجد مقررات متاحة بعد.</translation>
    </message>
</context>
<context>
    <name>HomeWelcomeBanner</name>
    <message>
        <source>Good morning</source>
        <translation>صباح الخير</translation>
    </message>
    <message>
        <source>Good afternoon</source>
        <translation>نهارك سعيد</translation>
    </message>
    <message>
        <source>Good evening</source>
        <translation>مساء الخير</translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation>جارٍ التحميل...</translation>
    </message>
    <message>
        <source>Ready for your next lesson?</source>
        <translation>هل أنت مستعد لدرسك التالي؟</translation>
    </message>
    <message>
        <source>Good morning, %1</source>
        <translation>صباح الخير يا %1</translation>
    </message>
    <message>
        <source>Good afternoon, %1</source>
        <translation>نهارك سعيد يا %1</translation>
    </message>
    <message>
        <source>Good evening, %1</source>
        <translation>مساء الخير يا %1</translation>
    </message>
</context>
<context>
    <name>IntegrationsPane</name>
    <message>
        <source>Integrations &amp; notifications</source>
        <translation>التكاملات والإشعارات</translation>
    </message>
    <message>
        <source>Push notifications</source>
        <translation>الإشعارات الفورية</translation>
    </message>
    <message>
        <source>Telegram</source>
        <translation>تيليجرام</translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation>جارٍ التحميل...</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>متصل</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>غير متصل</translation>
    </message>
    <message>
        <source>Refresh status</source>
        <translation>تحديث الحالة</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>إلغاء الربط</translation>
    </message>
    <message>
        <source>Link Telegram</source>
        <translation>ربط تيليجرام</translation>
    </message>
</context>
<context>
    <name>LearningProgressController</name>
    <message>
        <source>Your account identity is not available yet.</source>
        <translation>هوية حسابك غير متاحة بعد.</translation>
    </message>
    <message>
        <source>Connect to the internet to mark a lesson incomplete.</source>
        <translation>اتصل بالإنترنت لتعليم الدرس على أنه غير مكتمل.</translation>
    </message>
    <message>
        <source>The server is unavailable. Your change is saved and will sync automatically.</source>
        <translation>الخادم غير متاح. تم حفظ تغييرك وستتم مزامنته تلقائيًا.</translation>
    </message>
</context>
<context>
    <name>Login</name>
    <message>
        <source>Sign in</source>
        <translation>تسجيل الدخول</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>كلمة المرور</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>حاول مرة أخرى</translation>
    </message>
    <message>
        <source>Welcome to Quorin</source>
        <translation>مرحبًا بك في Quorin</translation>
    </message>
    <message>
        <source>The modern learning platform
for ambitious students.</source>
        <translation>منصة التعلّم الحديثة
للطلاب الطموحين.</translation>
    </message>
    <message>
        <source>Sign in to your account</source>
        <translation>سجّل الدخول إلى حسابك</translation>
    </message>
    <message>
        <source>Account created. Sign in with your mobile number and password.</source>
        <translation>تم إنشاء الحساب. سجّل الدخول برقم جوالك وكلمة المرور.</translation>
    </message>
    <message>
        <source>Forgot password?</source>
        <translation>نسيت كلمة المرور؟</translation>
    </message>
    <message>
        <source>Don&apos;t have an account?</source>
        <translation>ليس لديك حساب؟</translation>
    </message>
    <message>
        <source>Sign up</source>
        <translation>إنشاء حساب</translation>
    </message>
    <message>
        <source>Having trouble signing in? Our support team can help with technical issues.</source>
        <translation>هل تواجه مشكلة في تسجيل الدخول؟ يمكن لفريق الدعم لدينا المساعدة في المشكلات التقنية.</translation>
    </message>
    <message>
        <source>Create your account</source>
        <translation>أنشئ حسابك</translation>
    </message>
    <message>
        <source>Full name</source>
        <translation>الاسم الكامل</translation>
    </message>
    <message>
        <source>Quiz nickname</source>
        <translation>الاسم المستعار للاختبارات</translation>
    </message>
    <message>
        <source>Confirm password</source>
        <translation>تأكيد كلمة المرور</translation>
    </message>
    <message>
        <source>Create account</source>
        <translation>إنشاء الحساب</translation>
    </message>
    <message>
        <source>Already have an account?</source>
        <translation>لديك حساب بالفعل؟</translation>
    </message>
    <message>
        <source>Verify your number</source>
        <translation>تحقّق من رقمك</translation>
    </message>
    <message>
        <source>Enter the 6-digit code sent to your phone or Telegram.</source>
        <translation>أدخل الرمز المكوّن من 6 أرقام المرسل إلى هاتفك أو إلى تيليجرام.</translation>
    </message>
    <message>
        <source>Verify</source>
        <translation>تحقّق</translation>
    </message>
    <message>
        <source>Back to login</source>
        <translation>العودة إلى تسجيل الدخول</translation>
    </message>
    <message>
        <source>Reset password</source>
        <translation>إعادة تعيين كلمة المرور</translation>
    </message>
    <message>
        <source>Enter your mobile number to receive a verification code.</source>
        <translation>أدخل رقم جوالك لتتلقى رمز التحقق.</translation>
    </message>
    <message>
        <source>Send OTP</source>
        <translation>إرسال رمز التحقق</translation>
    </message>
    <message>
        <source>Remembered your password?</source>
        <translation>تذكّرت كلمة المرور؟</translation>
    </message>
    <message>
        <source>Create new password</source>
        <translation>أنشئ كلمة مرور جديدة</translation>
    </message>
    <message>
        <source>Enter the code sent to you and your new password.</source>
        <translation>أدخل الرمز المرسل إليك وكلمة المرور الجديدة.</translation>
    </message>
    <message>
        <source>New password</source>
        <translation>كلمة المرور الجديدة</translation>
    </message>
    <message>
        <source>Confirm new password</source>
        <translation>تأكيد كلمة المرور الجديدة</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Try again</source>
        <translation>حاول مرة أخرى</translation>
    </message>
</context>
<context>
    <name>NetworkManager</name>
    <message>
        <source>Your session has expired. Please sign in again.</source>
        <translation>انتهت صلاحية جلستك. يُرجى تسجيل الدخول مرة أخرى.</translation>
    </message>
    <message>
        <source>The app is closing.</source>
        <translation>التطبيق يُغلَق.</translation>
    </message>
    <message>
        <source>The server did not answer in time.</source>
        <translation>لم يستجب الخادم في الوقت المحدد.</translation>
    </message>
    <message>
        <source>The server is temporarily unavailable. Please try again.</source>
        <translation>الخادم غير متاح مؤقتًا. يُرجى المحاولة مرة أخرى.</translation>
    </message>
    <message>
        <source>Invalid response from server.</source>
        <translation>استجابة غير صالحة من الخادم.</translation>
    </message>
    <message>
        <source>Sign in could not be completed.</source>
        <translation>تعذّر إكمال تسجيل الدخول.</translation>
    </message>
    <message>
        <source>This account is already active on another device.</source>
        <translation>هذا الحساب نشط بالفعل على جهاز آخر.</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>أُلغي الطلب.</translation>
    </message>
    <message>
        <source>Document URL is empty.</source>
        <translation>رابط المستند فارغ.</translation>
    </message>
    <message>
        <source>The document request failed.</source>
        <translation>تعذّر طلب المستند.</translation>
    </message>
    <message>
        <source>The document is too large to open safely.</source>
        <translation>المستند أكبر من أن يُفتح بأمان.</translation>
    </message>
    <message>
        <source>The server redirected the request to a destination that is not allowed.</source>
        <translation>أعاد الخادم توجيه الطلب إلى وجهة غير مسموح بها.</translation>
    </message>
    <message>
        <source>The server could not complete the request (error %1). Please try again later.</source>
        <translation>تعذّر على الخادم إتمام الطلب (الخطأ %1). يُرجى المحاولة لاحقًا.</translation>
    </message>
    <message>
        <source>The server refused the request (error %1).</source>
        <translation>رفض الخادم الطلب (الخطأ %1).</translation>
    </message>
    <message>
        <source>The server could not be reached. Check your internet connection and try again.</source>
        <translation>تعذّر الوصول إلى الخادم. تحقّق من اتصالك بالإنترنت وحاول مرة أخرى.</translation>
    </message>
    <message>
        <source>The server sent more data than this version accepts.</source>
        <translation>أرسل الخادم بيانات أكثر مما يقبله هذا الإصدار.</translation>
    </message>
    <message>
        <source>The server did not answer in time. Please try again.</source>
        <translation>لم يستجب الخادم في الوقت المحدد. يُرجى المحاولة مرة أخرى.</translation>
    </message>
</context>
<context>
    <name>NotificationsDropdown</name>
    <message>
        <source>Just now</source>
        <translation>الآن</translation>
    </message>
    <message>
        <source>%1m ago</source>
        <translation>منذ %1 د</translation>
    </message>
    <message>
        <source>%1h ago</source>
        <translation>منذ %1 س</translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation>الإشعارات</translation>
    </message>
    <message>
        <source>Mark all read</source>
        <translation>تعليم الكل كمقروء</translation>
    </message>
    <message>
        <source>All</source>
        <translation>الكل</translation>
    </message>
    <message>
        <source>Unread (%1)</source>
        <translation>غير المقروءة (%1)</translation>
    </message>
    <message>
        <source>Unread</source>
        <translation>غير المقروءة</translation>
    </message>
    <message>
        <source>🎉 All caught up!</source>
        <translation>🎉 لا جديد عليك!</translation>
    </message>
    <message>
        <source>No notifications yet</source>
        <translation>لا توجد إشعارات بعد</translation>
    </message>
    <message>
        <source>Your notifications could not be refreshed. This list may be out of date.</source>
        <translation>تعذّر تحديث إشعاراتك. قد لا تكون هذه القائمة محدّثة.</translation>
    </message>
    <message>
        <source>Your notifications could not be loaded.</source>
        <translation>تعذّر تحميل إشعاراتك.</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>حاول مرة أخرى</translation>
    </message>
</context>
<context>
    <name>OfflineVault</name>
    <message>
        <source>Offline vault</source>
        <translation>الخزنة دون اتصال</translation>
    </message>
    <message>
        <source>Close vault</source>
        <translation>إغلاق الخزنة</translation>
    </message>
    <message>
        <source>Couldn&apos;t download: %1</source>
        <translation>تعذّر التنزيل: %1</translation>
    </message>
    <message>
        <source>Couldn&apos;t update progress: %1</source>
        <translation>تعذّر تحديث التقدّم: %1</translation>
    </message>
    <message>
        <source>Unknown course</source>
        <translation>مقرر غير معروف</translation>
    </message>
    <message>
        <source>Damaged — download again or remove</source>
        <translation>تالف — نزّله من جديد أو أزِله</translation>
    </message>
    <message>
        <source>Downloaded</source>
        <translation>تم التنزيل</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>متوقف مؤقتًا</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>جارٍ التنزيل...</translation>
    </message>
    <message>
        <source>Finding download qualities…</source>
        <translation>جارٍ البحث عن جودات التنزيل…</translation>
    </message>
    <message>
        <source>No downloads yet.
Start caching videos to watch them offline!</source>
        <translation>لا توجد تنزيلات بعد.
نزّل الفيديوهات لتشاهدها دون اتصال!</translation>
    </message>
    <message>
        <source>Initializing secure storage…</source>
        <translation>جارٍ تهيئة التخزين الآمن…</translation>
    </message>
    <message>
        <source>Retry secure storage</source>
        <translation>إعادة محاولة التخزين الآمن</translation>
    </message>
    <message>
        <source>Couldn&apos;t remove the download: %1</source>
        <translation>تعذّرت إزالة التنزيل: %1</translation>
    </message>
</context>
<context>
    <name>OfflineVaultRecordsNotice</name>
    <message>
        <source>Your list of offline downloads could not be read, so it is not shown. Nothing was deleted, and no download can be added until it can be read.</source>
        <translation>تعذّرت قراءة قائمة تنزيلاتك دون اتصال، لذا لا تظهر. لم يُحذف شيء، ولا يمكن إضافة أي تنزيل حتى تصبح قابلة للقراءة.</translation>
    </message>
    <message>
        <source>Some offline downloads could not be read and are not shown. Nothing was deleted.</source>
        <translation>تعذّرت قراءة بعض التنزيلات دون اتصال، لذا لا تظهر. لم يُحذف شيء.</translation>
    </message>
    <message>
        <source>Your list of offline downloads was damaged. Downloads that could not be read from it are not shown, and nothing was deleted. Start a new list to add or change downloads again.</source>
        <translation>تلفت قائمة تنزيلاتك دون اتصال. لا تظهر التنزيلات التي تعذّرت قراءتها منها، ولم يُحذف شيء. ابدأ قائمة جديدة لتتمكن من إضافة التنزيلات أو تغييرها مجددًا.</translation>
    </message>
    <message>
        <source>Your list of offline downloads was lost, but the files of its downloads are still on this computer. Nothing was deleted. Start a new list to add downloads again.</source>
        <translation>فُقدت قائمة تنزيلاتك دون اتصال، لكن ملفات تنزيلاتها ما زالت على هذا الحاسوب. لم يُحذف شيء. ابدأ قائمة جديدة لتتمكن من إضافة التنزيلات مجددًا.</translation>
    </message>
    <message>
        <source>Files left by downloads that could not be read: %1 (%2). Remove them?</source>
        <translation>ملفات خلّفتها تنزيلات تعذّرت قراءتها: %1 (%2). هل تريد إزالتها؟</translation>
    </message>
    <message>
        <source>Start a new list</source>
        <translation>بدء قائمة جديدة</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>إزالة</translation>
    </message>
    <message>
        <source>Keep</source>
        <translation>إبقاء</translation>
    </message>
</context>
<context>
    <name>PdfControlPill</name>
    <message>
        <source>Exit fullscreen</source>
        <translation>الخروج من ملء الشاشة</translation>
    </message>
    <message>
        <source>Enter fullscreen</source>
        <translation>ملء الشاشة</translation>
    </message>
    <message>
        <source> (F11)</source>
        <translation> (المفتاح F11)</translation>
    </message>
</context>
<context>
    <name>PdfController</name>
    <message>
        <source>The document download stopped making progress.</source>
        <translation>توقّف تنزيل المستند عن التقدّم.</translation>
    </message>
    <message>
        <source>The document download took too long.</source>
        <translation>استغرق تنزيل المستند وقتًا طويلًا.</translation>
    </message>
    <message>
        <source>The document is too large to open safely.</source>
        <translation>المستند أكبر من أن يُفتح بأمان.</translation>
    </message>
    <message>
        <source>Secure offline storage is not ready.</source>
        <translation>التخزين الآمن دون اتصال غير جاهز.</translation>
    </message>
    <message>
        <source>The response is not a valid PDF document.</source>
        <translation>الرد ليس مستند PDF صالحًا.</translation>
    </message>
    <message>
        <source>A protected temporary document could not be created.</source>
        <translation>تعذّر إنشاء مستند مؤقت محمي.</translation>
    </message>
    <message>
        <source>The PDF renderer did not become ready.</source>
        <translation>لم يصبح عارض PDF جاهزًا.</translation>
    </message>
    <message>
        <source>The PDF renderer could not open this document.</source>
        <translation>تعذّر على عارض PDF فتح هذا المستند.</translation>
    </message>
    <message>
        <source>The document is too large to export safely.</source>
        <translation>المستند أكبر من أن يُصدَّر بأمان.</translation>
    </message>
    <message>
        <source>The document could not be saved to that location.</source>
        <translation>تعذّر حفظ المستند في ذلك الموقع.</translation>
    </message>
    <message>
        <source>“%1” is a folder. Choose another name to save the PDF.</source>
        <translation>«%1» مجلد. اختر اسمًا آخر لحفظ ملف PDF.</translation>
    </message>
</context>
<context>
    <name>PdfOutlineSidebar</name>
    <message>
        <source>Table of contents</source>
        <translation>جدول المحتويات</translation>
    </message>
</context>
<context>
    <name>PdfSaveDialog</name>
    <message>
        <source>Save PDF as</source>
        <translation>حفظ ملف PDF باسم</translation>
    </message>
    <message>
        <source>PDF documents (*.pdf)</source>
        <translation>مستندات PDF (*.pdf)</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>حفظ</translation>
    </message>
    <message>
        <source>Replace “%1”?</source>
        <translation>استبدال «%1»؟</translation>
    </message>
    <message>
        <source>A file with this name already exists in this folder. Replacing it overwrites what it holds.</source>
        <translation>في هذا المجلد ملف بهذا الاسم. استبداله يمحو ما فيه.</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>استبدال</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
</context>
<context>
    <name>PhoneNumberField</name>
    <message>
        <source>Mobile number</source>
        <translation>رقم الجوال</translation>
    </message>
    <message>
        <source>Egypt</source>
        <translation>مصر</translation>
    </message>
    <message>
        <source>Saudi Arabia</source>
        <translation>المملكة العربية السعودية</translation>
    </message>
    <message>
        <source>Country calling code</source>
        <translation>رمز الاتصال الدولي</translation>
    </message>
    <message>
        <source>Enter a valid Egyptian or Saudi mobile number.</source>
        <translation>أدخل رقم جوال مصريًا أو سعوديًا صالحًا.</translation>
    </message>
</context>
<context>
    <name>PlayerSettingsMenu</name>
    <message>
        <source>Normal</source>
        <translation>عادي</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>تلقائي</translation>
    </message>
    <message>
        <source>Muted</source>
        <translation>مكتوم</translation>
    </message>
    <message>
        <source>Fill · crops</source>
        <translation>ملء · مع قص</translation>
    </message>
    <message>
        <source>Fit</source>
        <translation>ملاءمة</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>الجودة</translation>
    </message>
    <message>
        <source>Playback speed</source>
        <translation>سرعة التشغيل</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>الصوت</translation>
    </message>
    <message>
        <source>Video framing</source>
        <translation>إطار الفيديو</translation>
    </message>
    <message>
        <source>Decrease playback speed</source>
        <translation>إبطاء التشغيل</translation>
    </message>
    <message>
        <source>Increase playback speed</source>
        <translation>تسريع التشغيل</translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation>إلغاء كتم الصوت</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>كتم الصوت</translation>
    </message>
    <message>
        <source>Volume, %1 percent</source>
        <translation>مستوى الصوت، %1 بالمئة</translation>
    </message>
    <message>
        <source>Downloaded copy</source>
        <translation>النسخة المنزّلة</translation>
    </message>
</context>
<context>
    <name>ProfileController</name>
    <message>
        <source>Nickname must contain 1–64 characters.</source>
        <translation>يجب أن يتكوّن الاسم المستعار من 1 إلى 64 حرفًا.</translation>
    </message>
    <message>
        <source>Enter a full name and quiz nickname.</source>
        <translation>أدخل الاسم الكامل والاسم المستعار للاختبارات.</translation>
    </message>
    <message>
        <source>Your profile was not saved: the list of schools and universities could not be loaded, so your education cannot be checked. Load the list again with Retry, then save.</source>
        <translation>لم يُحفظ ملفك الشخصي: تعذّر تحميل قائمة المدارس والجامعات، فلا يمكن التحقق من بيانات تعليمك. أعد تحميل القائمة بزر «إعادة المحاولة» ثم احفظ.</translation>
    </message>
</context>
<context>
    <name>ProfilePane</name>
    <message>
        <source>Profile updated successfully!</source>
        <translation>تم تحديث الملف الشخصي بنجاح!</translation>
    </message>
    <message>
        <source>Edit information</source>
        <translation>تعديل البيانات</translation>
    </message>
    <message>
        <source>Profile could not be loaded</source>
        <translation>تعذّر تحميل الملف الشخصي</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>إعادة المحاولة</translation>
    </message>
    <message>
        <source>Full name</source>
        <translation>الاسم الكامل</translation>
    </message>
    <message>
        <source>Quiz nickname</source>
        <translation>الاسم المستعار للاختبارات</translation>
    </message>
    <message>
        <source>Nickname shown in quizzes</source>
        <translation>الاسم المستعار الذي يظهر في الاختبارات</translation>
    </message>
    <message>
        <source>Education</source>
        <translation>التعليم</translation>
    </message>
    <message>
        <source>Share usage telemetry</source>
        <translation>مشاركة بيانات الاستخدام</translation>
    </message>
    <message>
        <source>Operational crash and reliability diagnostics remain enabled. Usage events never include course names, URLs, phone numbers, or credentials.</source>
        <translation>تبقى تشخيصات الأعطال والموثوقية التشغيلية مفعّلة. لا تتضمن أحداث الاستخدام أبدًا أسماء الدورات أو الروابط أو أرقام الهواتف أو بيانات الاعتماد.</translation>
    </message>
    <message>
        <source>Save profile</source>
        <translation>حفظ الملف الشخصي</translation>
    </message>
    <message>
        <source>Schools and universities could not be loaded</source>
        <translation>تعذّر تحميل المدارس والجامعات</translation>
    </message>
    <message>
        <source>Profile could not be saved</source>
        <translation>تعذّر حفظ الملف الشخصي</translation>
    </message>
    <message>
        <source>Password could not be changed</source>
        <translation>تعذّر تغيير كلمة المرور</translation>
    </message>
    <message>
        <source>Account could not be deleted</source>
        <translation>تعذّر حذف الحساب</translation>
    </message>
</context>
<context>
    <name>ProfileSettings</name>
    <message>
        <source>Settings</source>
        <translation>الإعدادات</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>الملف الشخصي</translation>
    </message>
    <message>
        <source>Security</source>
        <translation>الأمان</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>المظهر</translation>
    </message>
    <message>
        <source>Integrations</source>
        <translation>التكاملات</translation>
    </message>
    <message>
        <source>About</source>
        <translation>حول التطبيق</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>تسجيل الخروج</translation>
    </message>
    <message>
        <source>Delete account</source>
        <translation>حذف الحساب</translation>
    </message>
    <message>
        <source>Are you sure you want to delete your account? This action cannot be undone.</source>
        <translation>هل أنت متأكد من أنك تريد حذف حسابك؟ لا يمكن التراجع عن هذا الإجراء.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>حذف</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
</context>
<context>
    <name>ProtectedContentShell</name>
    <message>
        <source>This protected content could not be opened.</source>
        <translation>تعذّر فتح هذا المحتوى المحمي.</translation>
    </message>
    <message>
        <source>Preparing protected content…</source>
        <translation>جارٍ تجهيز المحتوى المحمي…</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>إعادة المحاولة</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>The request could not be completed.</source>
        <translation>تعذّر إكمال الطلب.</translation>
    </message>
</context>
<context>
    <name>Quiz</name>
    <message>
        <source>Quiz</source>
        <translation>الاختبار</translation>
    </message>
    <message>
        <source>Timed</source>
        <translation>مؤقّت</translation>
    </message>
    <message>
        <source>Ordinary</source>
        <translation>عادي</translation>
    </message>
    <message>
        <source>Written</source>
        <translation>مقالي</translation>
    </message>
    <message>
        <source>MCQ</source>
        <translation>اختيار من متعدد</translation>
    </message>
    <message>
        <source>Mixed</source>
        <translation>مختلط</translation>
    </message>
    <message>
        <source>Back to course</source>
        <translation>العودة إلى المقرر</translation>
    </message>
    <message>
        <source>%1/%2 · %3 answered</source>
        <translation>%1/%2 · %3 مُجاب</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>إعادة المحاولة</translation>
    </message>
    <message>
        <source>Keep this answer</source>
        <translation>الإبقاء على هذه الإجابة</translation>
    </message>
    <message>
        <source>Submitting your answers…</source>
        <translation>جارٍ إرسال إجاباتك…</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>حاول مرة أخرى</translation>
    </message>
    <message>
        <source>Question %1 changed. Answers can be changed again once you have reviewed it.</source>
        <translation>تغيّر السؤال %1. يمكنك تغيير الإجابات مرة أخرى بعد مراجعته.</translation>
    </message>
    <message>
        <source>Go to question %1</source>
        <translation>الانتقال إلى السؤال %1</translation>
    </message>
    <message>
        <source>Saved on this computer</source>
        <translation>محفوظ على هذا الجهاز</translation>
    </message>
    <message>
        <source>Saving on this computer…</source>
        <translation>جارٍ الحفظ على هذا الجهاز…</translation>
    </message>
    <message>
        <source>Not saved on this computer</source>
        <translation>لم يُحفظ على هذا الجهاز</translation>
    </message>
    <message>
        <source>Submit again</source>
        <translation>أرسله مرة أخرى</translation>
    </message>
    <message>
        <source>Refresh status</source>
        <translation>تحديث الحالة</translation>
    </message>
</context>
<context>
    <name>QuizActionBar</name>
    <message>
        <source>Discuss with AI</source>
        <translation>ناقش مع الذكاء الاصطناعي</translation>
    </message>
    <message>
        <source>Mark</source>
        <translation>وضع علامة</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>السابق</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>التالي</translation>
    </message>
    <message>
        <source>Saving…</source>
        <translation>جارٍ الحفظ…</translation>
    </message>
    <message>
        <source>Submit quiz</source>
        <translation>إرسال الاختبار</translation>
    </message>
</context>
<context>
    <name>QuizController</name>
    <message>
        <source>This quiz starts at %1.</source>
        <translation>يبدأ هذا الاختبار في %1.</translation>
    </message>
    <message>
        <source>The deadline is based on the official quiz start time.</source>
        <translation>يُحتسب الموعد النهائي من وقت البدء الرسمي للاختبار.</translation>
    </message>
    <message>
        <source>This quiz has expired.</source>
        <translation>انتهت مدة هذا الاختبار.</translation>
    </message>
    <message>
        <source>Connection lost. This loaded attempt is read-only until reconnection.</source>
        <translation>انقطع الاتصال. هذه المحاولة المحمّلة للقراءة فقط حتى يعود الاتصال.</translation>
    </message>
    <message>
        <source>Internet connection is required to start the quiz.</source>
        <translation>يلزم الاتصال بالإنترنت لبدء الاختبار.</translation>
    </message>
    <message>
        <source>Enter a nickname to start this timed quiz.</source>
        <translation>أدخل اسمًا مستعارًا لبدء هذا الاختبار المؤقّت.</translation>
    </message>
    <message>
        <source>The server returned an invalid quiz attempt.</source>
        <translation>أعاد الخادم محاولة اختبار غير صالحة.</translation>
    </message>
    <message>
        <source>Could not save quiz answers locally.</source>
        <translation>تعذّر حفظ إجابات الاختبار على هذا الجهاز.</translation>
    </message>
    <message>
        <source>Some questions changed. Review your answers before continuing.</source>
        <translation>تغيّرت بعض الأسئلة. راجع إجاباتك قبل المتابعة.</translation>
    </message>
    <message>
        <source>Internet connection is required to submit the quiz.</source>
        <translation>يلزم الاتصال بالإنترنت لتسليم الاختبار.</translation>
    </message>
    <message>
        <source>This attempt is closed and cannot be submitted.</source>
        <translation>أُغلقت هذه المحاولة ولا يمكن تسليمها.</translation>
    </message>
    <message>
        <source>Review changed questions before submitting.</source>
        <translation>راجع الأسئلة التي تغيّرت قبل التسليم.</translation>
    </message>
    <message>
        <source>Time is up. Submitting saved answers…</source>
        <translation>انتهى الوقت. جارٍ تسليم الإجابات المحفوظة…</translation>
    </message>
    <message>
        <source>Time is up. Answers are now locked.</source>
        <translation>انتهى الوقت. أصبحت الإجابات مقفلة الآن.</translation>
    </message>
    <message>
        <source>Could not open the AI discussion.</source>
        <translation>تعذّر فتح المناقشة مع الذكاء الاصطناعي.</translation>
    </message>
    <message>
        <source>Question copied. Opening AI in %1…</source>
        <translation>نُسخ السؤال. سيُفتح الذكاء الاصطناعي بعد %1…</translation>
    </message>
    <message>
        <source>Connection lost. The status could not be refreshed.</source>
        <translation>انقطع الاتصال. تعذّر تحديث الحالة.</translation>
    </message>
    <message>
        <source>Time is up, and your answers could not be submitted yet.</source>
        <translation>انتهى الوقت، ولم يتسنَّ تسليم إجاباتك بعد.</translation>
    </message>
    <message>
        <source>Earlier attempts could not be read: %1</source>
        <translation>تعذّرت قراءة المحاولات السابقة: %1</translation>
    </message>
    <message>
        <source>The quiz could not be loaded. Press Retry to load it again.</source>
        <translation>تعذّر تحميل الاختبار. اضغط «إعادة المحاولة» لتحميله مرة أخرى.</translation>
    </message>
    <message>
        <source>Your quiz has not been submitted: some questions changed. Review them and submit again.</source>
        <translation>لم يُرسَل اختبارك: تغيّرت بعض الأسئلة. راجعها ثم أرسله مرة أخرى.</translation>
    </message>
    <message>
        <source>Your quiz has not been submitted yet: the connection was lost. It will be submitted when the connection returns.</source>
        <translation>لم يُرسَل اختبارك بعد: انقطع الاتصال. سيُرسَل عند عودة الاتصال.</translation>
    </message>
    <message>
        <source>Whether your quiz was submitted is not confirmed yet. It will be checked when the server can be reached.</source>
        <translation>لم يتأكد بعد إن كان اختبارك قد أُرسِل. سيُتحقَّق من ذلك عندما يمكن الوصول إلى الخادم.</translation>
    </message>
    <message>
        <source>Your quiz was not submitted: the server did not confirm it. Your answers are kept; submit again when you are ready.</source>
        <translation>لم يُرسَل اختبارك: لم يؤكّده الخادم. إجاباتك محفوظة؛ أرسله مرة أخرى متى كنت مستعدًا.</translation>
    </message>
    <message>
        <source>Whether your quiz was submitted is not confirmed yet: the platform&apos;s record of this attempt does not say. Your submission is kept; refresh the status to check again.</source>
        <translation>لم يتأكد بعد إن كان اختبارك قد أُرسِل: سجلّ المنصة لهذه المحاولة لا يذكر ذلك. تسليمك محفوظ؛ حدِّث الحالة للتحقق مرة أخرى.</translation>
    </message>
    <message>
        <source>The platform&apos;s record of this attempt does not say whether it is still open, so it cannot be changed for now. Your answers are kept; refresh the status to check again.</source>
        <translation>سجلّ المنصة لهذه المحاولة لا يذكر إن كانت لا تزال مفتوحة، لذا لا يمكن تغييرها الآن. إجاباتك محفوظة؛ حدِّث الحالة للتحقق مرة أخرى.</translation>
    </message>
    <message>
        <source>Whether this attempt is still open is not known yet. Refresh the status first.</source>
        <translation>لا يُعرف بعد إن كانت هذه المحاولة لا تزال مفتوحة. حدِّث الحالة أولًا.</translation>
    </message>
    <message>
        <source>The server did not answer in time. The status could not be refreshed.</source>
        <translation>لم يستجب الخادم في الوقت المحدد. تعذّر تحديث الحالة.</translation>
    </message>
    <message>
        <source>Your answers were not submitted: this quiz now shows only its results and ranking.</source>
        <translation>لم تُرسَل إجاباتك: يعرض هذا الاختبار الآن نتائجه وترتيبه فقط.</translation>
    </message>
    <message>
        <source>Your quiz has not been submitted yet: the server did not answer in time. It will be submitted when the server answers again.</source>
        <translation>لم يُرسَل اختبارك بعد: لم يستجب الخادم في الوقت المحدد. سيُرسَل عندما يستجيب الخادم مرة أخرى.</translation>
    </message>
    <message>
        <source>The server did not answer in time. This loaded attempt is read-only until it answers again.</source>
        <translation>لم يستجب الخادم في الوقت المحدد. هذه المحاولة المحمّلة للقراءة فقط حتى يستجيب مرة أخرى.</translation>
    </message>
    <message>
        <source>Whether your quiz was submitted is not confirmed yet: the server did not answer in time. It will be checked when the server answers again.</source>
        <translation>لم يتأكد بعد إن كان اختبارك قد أُرسِل: لم يستجب الخادم في الوقت المحدد. سيُتحقَّق من ذلك عندما يستجيب الخادم مرة أخرى.</translation>
    </message>
</context>
<context>
    <name>QuizFilterHeading</name>
    <message>
        <source>Filter questions</source>
        <translation>تصفية الأسئلة</translation>
    </message>
</context>
<context>
    <name>QuizFilterPill</name>
    <message>
        <source>All</source>
        <translation>الكل</translation>
    </message>
    <message>
        <source>Unanswered</source>
        <translation>غير مُجاب</translation>
    </message>
    <message>
        <source>Marked</source>
        <translation>مُعلَّم</translation>
    </message>
    <message>
        <source>%1, %2 questions</source>
        <translation>%1، %2 أسئلة</translation>
    </message>
</context>
<context>
    <name>QuizQuestionCard</name>
    <message>
        <source>Question image</source>
        <translation>صورة السؤال</translation>
    </message>
    <message>
        <source>Write your answer here</source>
        <translation>اكتب إجابتك هنا</translation>
    </message>
    <message>
        <source>Model answer: %1</source>
        <translation>الإجابة النموذجية: %1</translation>
    </message>
    <message>
        <source>How would you grade your answer?</source>
        <translation>كيف تقيّم إجابتك؟</translation>
    </message>
    <message>
        <source>Correct</source>
        <translation>صحيح</translation>
    </message>
    <message>
        <source>Incorrect</source>
        <translation>خطأ</translation>
    </message>
</context>
<context>
    <name>QuizQuestionModel</name>
    <message>
        <source>Unanswered</source>
        <translation>غير مُجاب</translation>
    </message>
    <message>
        <source>Current</source>
        <translation>الحالي</translation>
    </message>
    <message>
        <source>Marked</source>
        <translation>مُعلَّم</translation>
    </message>
    <message>
        <source>Correct</source>
        <translation>صحيح</translation>
    </message>
    <message>
        <source>Incorrect</source>
        <translation>خطأ</translation>
    </message>
    <message>
        <source>Answered</source>
        <translation>مُجاب</translation>
    </message>
</context>
<context>
    <name>QuizQuestionTile</name>
    <message>
        <source>Question %1</source>
        <translation>السؤال %1</translation>
    </message>
</context>
<context>
    <name>QuizResults</name>
    <message>
        <source>%1 answers are awaiting grading.</source>
        <translation>عدد الإجابات التي تنتظر التصحيح: %1.</translation>
    </message>
    <message>
        <source>Results and ranking are shown when grading is ready.</source>
        <translation>تظهر النتائج والترتيب عند اكتمال التصحيح.</translation>
    </message>
    <message>
        <source>Your answers were submitted successfully.</source>
        <translation>تم إرسال إجاباتك بنجاح.</translation>
    </message>
    <message>
        <source>This attempt ended without a submission.</source>
        <translation>انتهت هذه المحاولة دون تسليم.</translation>
    </message>
    <message>
        <source>Answers on this computer that never reached the server: %1.</source>
        <translation>إجابات على هذا الجهاز لم تصل إلى الخادم: %1.</translation>
    </message>
    <message>
        <source>#%1  %2  —  %3/%4</source>
        <translation>المركز %1  %2  —  %3/%4</translation>
    </message>
    <message>
        <source>Leaderboard</source>
        <translation>لوحة المتصدرين</translation>
    </message>
    <message>
        <source>Quiz completed</source>
        <translation>اكتمل الاختبار</translation>
    </message>
    <message>
        <source>Refresh status</source>
        <translation>تحديث الحالة</translation>
    </message>
    <message>
        <source>The platform records this attempt as past its time without a submission, although this computer had recorded your submission as accepted. Refresh status to check again.</source>
        <translation>تسجّل المنصة هذه المحاولة على أن وقتها انتهى دون تسليم، مع أن هذا الجهاز كان قد سجّل تسليمك على أنه مقبول. اضغط «تحديث الحالة» للتحقق مرة أخرى.</translation>
    </message>
    <message>
        <source>The platform records this attempt as submitted, without the time of its submission.</source>
        <translation>تسجّل المنصة هذه المحاولة على أنها سُلِّمت، دون ذكر وقت تسليمها.</translation>
    </message>
    <message>
        <source>This attempt has ended. The platform&apos;s record of it names no submission.</source>
        <translation>انتهت هذه المحاولة. لا يذكر سجلّ المنصة لها أي تسليم.</translation>
    </message>
</context>
<context>
    <name>QuizShortcutsSheet</name>
    <message>
        <source>Answers</source>
        <translation>الإجابات</translation>
    </message>
    <message>
        <source>A–Z or 1–9</source>
        <translation>A–Z أو 1–9</translation>
    </message>
    <message>
        <source>Select an answer</source>
        <translation>اختيار إجابة</translation>
    </message>
    <message>
        <source>Shift + answer</source>
        <translation>Shift + الإجابة</translation>
    </message>
    <message>
        <source>Strike out or restore an answer</source>
        <translation>شطب إجابة أو استعادتها</translation>
    </message>
    <message>
        <source>Right-click</source>
        <translation>النقر بالزر الأيمن</translation>
    </message>
    <message>
        <source>Navigation</source>
        <translation>التنقل</translation>
    </message>
    <message>
        <source>Up / Down</source>
        <translation>أعلى / أسفل</translation>
    </message>
    <message>
        <source>Left / Right</source>
        <translation>يسار / يمين</translation>
    </message>
    <message>
        <source>Previous or next question</source>
        <translation>السؤال السابق أو التالي</translation>
    </message>
</context>
<context>
    <name>QuizStartPanel</name>
    <message>
        <source>Quiz</source>
        <translation>الاختبار</translation>
    </message>
    <message>
        <source>Ready to begin?</source>
        <translation>هل أنت مستعد للبدء؟</translation>
    </message>
    <message>
        <source>%1 questions</source>
        <translation>عدد الأسئلة: %1</translation>
    </message>
    <message>
        <source>Choose a leaderboard nickname</source>
        <translation>اختر اسمًا مستعارًا للوحة المتصدرين</translation>
    </message>
    <message>
        <source>Show the correct answer immediately</source>
        <translation>إظهار الإجابة الصحيحة فورًا</translation>
    </message>
    <message>
        <source>Automatically move to the next question</source>
        <translation>الانتقال تلقائيًا إلى السؤال التالي</translation>
    </message>
    <message>
        <source>Start quiz</source>
        <translation>بدء الاختبار</translation>
    </message>
    <message>
        <source>Previous attempts: %1</source>
        <translation>المحاولات السابقة: %1</translation>
    </message>
</context>
<context>
    <name>QuizSubmissionNotice</name>
    <message>
        <source>A quiz submission is waiting for the connection</source>
        <translation>تسليم اختبار ينتظر عودة الاتصال</translation>
    </message>
    <message>
        <source>Your answers to “%1” will be submitted when the connection returns.</source>
        <translation>ستُرسَل إجاباتك في «%1» عند عودة الاتصال.</translation>
    </message>
    <message>
        <source>Your answers to %1 quizzes will be submitted when the connection returns.</source>
        <translation>ستُرسَل إجاباتك في %1 اختبارات عند عودة الاتصال.</translation>
    </message>
    <message>
        <source>Whether your answers to “%1” were submitted is not confirmed yet: the platform&apos;s record of the attempt does not say. Your submission is kept and will be checked again.</source>
        <translation>لم يتأكد بعد إن كانت إجاباتك في «%1» قد أُرسِلت: سجلّ المنصة لهذه المحاولة لا يذكر ذلك. تسليمك محفوظ وسيُتحقَّق منه مرة أخرى.</translation>
    </message>
    <message>
        <source>Whether your answers to %1 quizzes were submitted is not confirmed yet: the platform&apos;s records of the attempts do not say. Your submissions are kept and will be checked again.</source>
        <translation>لم يتأكد بعد إن كانت إجاباتك في %1 اختبارات قد أُرسِلت: سجلّات المنصة لهذه المحاولات لا تذكر ذلك. تسليماتك محفوظة وسيُتحقَّق منها مرة أخرى.</translation>
    </message>
    <message>
        <source>Quiz submissions are waiting</source>
        <translation>تسليمات اختبارات تنتظر</translation>
    </message>
    <message>
        <source>A quiz submission is not confirmed yet</source>
        <translation>لم يتأكد بعد تسليم اختبار</translation>
    </message>
    <message>
        <source>Whether your answers to “%1” were submitted is not confirmed yet. They will be checked when the server answers again, and submitted if they were not.</source>
        <translation>لم يتأكد بعد إن كانت إجاباتك في «%1» قد أُرسِلت. سيُتحقَّق من ذلك عندما يستجيب الخادم مرة أخرى، وستُرسَل إن لم تكن قد أُرسِلت.</translation>
    </message>
    <message>
        <source>Whether your answers to %1 quizzes were submitted is not confirmed yet. They will be checked when the server answers again, and submitted if they were not.</source>
        <translation>لم يتأكد بعد إن كانت إجاباتك في %1 اختبارات قد أُرسِلت. سيُتحقَّق من ذلك عندما يستجيب الخادم مرة أخرى، وستُرسَل إن لم تكن قد أُرسِلت.</translation>
    </message>
</context>
<context>
    <name>QuizSubmissionOutbox</name>
    <message>
        <source>Quiz</source>
        <translation>الاختبار</translation>
    </message>
    <message>
        <source>The quiz could not be submitted.</source>
        <translation>تعذّر تسليم الاختبار.</translation>
    </message>
    <message>
        <source>Your answers to “%1” were submitted.</source>
        <translation>أُرسِلت إجاباتك في «%1».</translation>
    </message>
    <message>
        <source>“%1” was already submitted, so nothing more was sent.</source>
        <translation>كان «%1» قد سُلِّم من قبل، فلم يُرسَل شيء آخر.</translation>
    </message>
    <message>
        <source>Your answers to “%1” could not be submitted: %2</source>
        <translation>تعذّر تسليم إجاباتك في «%1»: %2</translation>
    </message>
    <message>
        <source>Your answers to “%1” were not submitted: some questions changed. Open the quiz to review them and submit again.</source>
        <translation>لم تُسلَّم إجاباتك في «%1»: تغيّرت بعض الأسئلة. افتح الاختبار لمراجعتها ثم سلّمه مجددًا.</translation>
    </message>
    <message>
        <source>The attempt had already ended.</source>
        <translation>كانت المحاولة قد انتهت من قبل.</translation>
    </message>
    <message>
        <source>The server did not confirm the submission.</source>
        <translation>لم يؤكّد الخادم التسليم.</translation>
    </message>
    <message>
        <source>Your answers to “%1” were not submitted: the server did not confirm them. Open the quiz to submit them again.</source>
        <translation>لم تُسلَّم إجاباتك في «%1»: لم يؤكّدها الخادم. افتح الاختبار لتسليمها مجددًا.</translation>
    </message>
    <message>
        <source>The platform records “%1” as submitted, without the time of its submission, so nothing more was sent.</source>
        <translation>تسجّل المنصة «%1» على أنه سُلِّم، دون ذكر وقت تسليمه، فلم يُرسَل شيء آخر.</translation>
    </message>
</context>
<context>
    <name>QuizSubmitDialog</name>
    <message>
        <source>Submit your answers?</source>
        <translation>هل تريد إرسال إجاباتك؟</translation>
    </message>
    <message>
        <source>%1 unanswered · %2 marked. You cannot change answers after submitting.</source>
        <translation>%1 غير مُجاب · %2 مُعلَّم. لا يمكنك تغيير الإجابات بعد الإرسال.</translation>
    </message>
    <message>
        <source>Review questions</source>
        <translation>مراجعة الأسئلة</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
    <message>
        <source>Submit quiz</source>
        <translation>إرسال الاختبار</translation>
    </message>
</context>
<context>
    <name>QuorinBackIconButton</name>
    <message>
        <source>Back</source>
        <translation>رجوع</translation>
    </message>
    <message>
        <source>Go back</source>
        <translation>العودة إلى الخلف</translation>
    </message>
</context>
<context>
    <name>QuorinButton</name>
    <message>
        <source>Quorin button</source>
        <translation>زر Quorin</translation>
    </message>
</context>
<context>
    <name>QuorinDialog</name>
    <message>
        <source>Confirm</source>
        <translation>تأكيد</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>نعم</translation>
    </message>
    <message>
        <source>No</source>
        <translation>لا</translation>
    </message>
</context>
<context>
    <name>QuorinFailureState</name>
    <message>
        <source>Content unavailable</source>
        <translation>المحتوى غير متاح</translation>
    </message>
    <message>
        <source>Error code: %1</source>
        <translation>رمز الخطأ: %1</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>رجوع</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>إعادة المحاولة</translation>
    </message>
</context>
<context>
    <name>QuorinNotice</name>
    <message>
        <source>Hide details</source>
        <translation>إخفاء التفاصيل</translation>
    </message>
    <message>
        <source>Technical details</source>
        <translation>التفاصيل التقنية</translation>
    </message>
</context>
<context>
    <name>QuorinPdfViewer</name>
    <message>
        <source>Checking document security…</source>
        <translation>جارٍ التحقق من أمان المستند…</translation>
    </message>
    <message>
        <source>Downloading document… %1%</source>
        <translation>جارٍ تنزيل المستند… %1%</translation>
    </message>
    <message>
        <source>Downloading document…</source>
        <translation>جارٍ تنزيل المستند…</translation>
    </message>
    <message>
        <source>Validating document…</source>
        <translation>جارٍ التحقق من صحة المستند…</translation>
    </message>
    <message>
        <source>Rendering document…</source>
        <translation>جارٍ عرض المستند…</translation>
    </message>
    <message>
        <source>Preparing protected document…</source>
        <translation>جارٍ تجهيز المستند المحمي…</translation>
    </message>
    <message>
        <source>The PDF renderer could not open this document (error %1).</source>
        <translation>تعذّر على عارض PDF فتح هذا المستند (الخطأ %1).</translation>
    </message>
</context>
<context>
    <name>QuorinShortcutsOverlay</name>
    <message>
        <source>Keyboard shortcuts</source>
        <translation>اختصارات لوحة المفاتيح</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>إغلاق</translation>
    </message>
</context>
<context>
    <name>QuorinTextField</name>
    <message>
        <source>Hide password</source>
        <translation>إخفاء كلمة المرور</translation>
    </message>
    <message>
        <source>Show password</source>
        <translation>إظهار كلمة المرور</translation>
    </message>
</context>
<context>
    <name>QuorinVideoPlayer</name>
    <message>
        <source>Your saved position could not be restored. Playback restarted from the beginning.</source>
        <translation>تعذّرت استعادة الموضع المحفوظ. بدأ التشغيل من البداية.</translation>
    </message>
    <message>
        <source>This fixed quality is struggling on the current connection.</source>
        <translation>هذه الجودة الثابتة تتعثر على الاتصال الحالي.</translation>
    </message>
    <message>
        <source>Switch to Auto</source>
        <translation>التبديل إلى تلقائي</translation>
    </message>
</context>
<context>
    <name>RecentlyViewedCard</name>
    <message>
        <source>Introduction to Calculus</source>
        <translation>مقدمة في التفاضل والتكامل</translation>
    </message>
    <message>
        <source>Mathematics 101</source>
        <translation>الرياضيات 101</translation>
    </message>
    <message>
        <source>2 hours ago</source>
        <translation>منذ ساعتين</translation>
    </message>
    <message>
        <source>Review</source>
        <translation>مراجعة</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>متابعة</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>فتح</translation>
    </message>
</context>
<context>
    <name>RequiredUpdateDialog</name>
    <message>
        <source>Retry</source>
        <translation>إعادة المحاولة</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>تثبيت</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>تحديث</translation>
    </message>
    <message>
        <source>Required software update</source>
        <translation>تحديث إلزامي للبرنامج</translation>
    </message>
    <message>
        <source>A required update is needed</source>
        <translation>يلزم تثبيت تحديث إلزامي</translation>
    </message>
    <message>
        <source>Quorin %1 must be installed before you can continue.</source>
        <translation>يجب تثبيت Quorin %1 قبل أن تتمكن من المتابعة.</translation>
    </message>
    <message>
        <source>Quorin must reconnect to verify a required update before you can continue.</source>
        <translation>يجب أن يعيد Quorin الاتصال للتحقق من تحديث إلزامي قبل أن تتمكن من المتابعة.</translation>
    </message>
    <message>
        <source>Required update download progress</source>
        <translation>تقدّم تنزيل التحديث الإلزامي</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>خروج</translation>
    </message>
</context>
<context>
    <name>ResetPasswordController</name>
    <message>
        <source>Passwords do not match.</source>
        <translation>كلمتا المرور غير متطابقتين.</translation>
    </message>
</context>
<context>
    <name>ResourceListTile</name>
    <message>
        <source>Completed</source>
        <translation>مكتمل</translation>
    </message>
    <message>
        <source>Saving PDF</source>
        <translation>جارٍ حفظ ملف PDF</translation>
    </message>
    <message>
        <source>Save PDF as…</source>
        <translation>حفظ ملف PDF باسم…</translation>
    </message>
    <message>
        <source>Saving PDF…</source>
        <translation>جارٍ حفظ ملف PDF…</translation>
    </message>
</context>
<context>
    <name>ResponseRules</name>
    <message>
        <source>The server sent an answer this version cannot read.</source>
        <translation>أرسل الخادم ردًّا لا يستطيع هذا الإصدار قراءته.</translation>
    </message>
    <message>
        <source>The server sent more data than this version accepts.</source>
        <translation>أرسل الخادم بيانات أكثر مما يقبله هذا الإصدار.</translation>
    </message>
</context>
<context>
    <name>SearchableComboBox</name>
    <message>
        <source>Select an option</source>
        <translation>اختر خيارًا</translation>
    </message>
    <message>
        <source>No results found</source>
        <translation>لا توجد نتائج</translation>
    </message>
    <message>
        <source>Search institutions</source>
        <translation>ابحث عن المؤسسات التعليمية</translation>
    </message>
</context>
<context>
    <name>SecurityPane</name>
    <message>
        <source>Passwords do not match!</source>
        <translation>كلمتا المرور غير متطابقتين!</translation>
    </message>
    <message>
        <source>Updating...</source>
        <translation>جارٍ التحديث...</translation>
    </message>
    <message>
        <source>Password updated successfully!</source>
        <translation>تم تحديث كلمة المرور بنجاح!</translation>
    </message>
    <message>
        <source>Security</source>
        <translation>الأمان</translation>
    </message>
    <message>
        <source>Current password</source>
        <translation>كلمة المرور الحالية</translation>
    </message>
    <message>
        <source>New password</source>
        <translation>كلمة المرور الجديدة</translation>
    </message>
    <message>
        <source>Confirm new password</source>
        <translation>تأكيد كلمة المرور الجديدة</translation>
    </message>
    <message>
        <source>Delete account</source>
        <translation>حذف الحساب</translation>
    </message>
    <message>
        <source>Update password</source>
        <translation>تحديث كلمة المرور</translation>
    </message>
</context>
<context>
    <name>SettingsController</name>
    <message>
        <source>Cannot link Telegram: user ID missing. Please refresh the status first.</source>
        <translation>تعذّر ربط تيليجرام: معرّف المستخدم غير موجود. يُرجى تحديث الحالة أولًا.</translation>
    </message>
    <message>
        <source>Your change could not be saved: Quorin cannot use its settings file. The change stays in effect while Quorin is open, and is saved once the file can be used again.</source>
        <translation>تعذّر حفظ التغيير: لا يستطيع Quorin استخدام ملف إعداداته. يبقى التغيير ساريًا ما دام Quorin مفتوحًا، ويُحفظ حين يمكن استخدام الملف من جديد.</translation>
    </message>
</context>
<context>
    <name>SettingsDamageNotice</name>
    <message>
        <source>your list of offline downloads</source>
        <translation>قائمة تنزيلاتك دون اتصال</translation>
    </message>
    <message>
        <source>your learning progress</source>
        <translation>تقدّمك في التعلّم</translation>
    </message>
    <message>
        <source>your drawings on PDFs</source>
        <translation>رسوماتك على ملفات PDF</translation>
    </message>
    <message>
        <source>your sign-in</source>
        <translation>تسجيل دخولك</translation>
    </message>
    <message>
        <source>your preferences</source>
        <translation>تفضيلاتك</translation>
    </message>
    <message>
        <source>other settings</source>
        <translation>إعدادات أخرى</translation>
    </message>
    <message>
        <source>Your settings file was not as Quorin saved it, but every setting in it was read. A copy of it was kept as %1.</source>
        <translation>لم يكن ملف إعداداتك كما حفظه Quorin، لكن كل إعداد فيه قُرئ. احتُفظ بنسخة منه باسم %1.</translation>
    </message>
    <message>
        <source>Some of your settings could not be read and are back to their defaults. A copy of the damaged settings file was kept as %1.</source>
        <translation>تعذّرت قراءة بعض إعداداتك فعادت إلى قيمها الافتراضية. احتُفظ بنسخة من ملف الإعدادات التالف باسم %1.</translation>
    </message>
    <message>
        <source>Some of your settings could not be read and are back to their defaults: %1. A copy of the damaged settings file was kept as %2.</source>
        <translation>تعذّرت قراءة بعض إعداداتك فعادت إلى قيمها الافتراضية: %1. احتُفظ بنسخة من ملف الإعدادات التالف باسم %2.</translation>
    </message>
</context>
<context>
    <name>SignupController</name>
    <message>
        <source>Nickname must contain 1–64 characters.</source>
        <translation>يجب أن يتكوّن الاسم المستعار من 1 إلى 64 حرفًا.</translation>
    </message>
    <message>
        <source>Registration failed</source>
        <translation>فشل التسجيل</translation>
    </message>
</context>
<context>
    <name>SnackbarHost</name>
    <message>
        <source>Dismiss notification</source>
        <translation>إغلاق الإشعار</translation>
    </message>
</context>
<context>
    <name>StreamController</name>
    <message>
        <source>The secure playback session could not be created.</source>
        <translation>تعذّر إنشاء جلسة التشغيل الآمنة.</translation>
    </message>
    <message>
        <source>The media player could not continue playback.</source>
        <translation>تعذّر على مشغّل الوسائط متابعة التشغيل.</translation>
    </message>
    <message>
        <source>Your sign-in session has ended.</source>
        <translation>انتهت جلسة تسجيل الدخول.</translation>
    </message>
    <message>
        <source>This account cannot play protected content.</source>
        <translation>لا يمكن لهذا الحساب تشغيل المحتوى المحمي.</translation>
    </message>
    <message>
        <source>The video provider denied access to this stream.</source>
        <translation>رفض مزوّد الفيديو الوصول إلى هذا البث.</translation>
    </message>
    <message>
        <source>This video is no longer available from the provider.</source>
        <translation>لم يعد هذا الفيديو متاحًا لدى المزوّد.</translation>
    </message>
    <message>
        <source>The video could not be prepared for playback.</source>
        <translation>تعذّر تجهيز الفيديو للتشغيل.</translation>
    </message>
    <message>
        <source>Playback was interrupted. Check your connection and try again.</source>
        <translation>انقطع التشغيل. تحقّق من اتصالك وحاول مرة أخرى.</translation>
    </message>
    <message>
        <source>The local playback proxy could not recover the stream.</source>
        <translation>تعذّر على وسيط التشغيل المحلي استعادة البث.</translation>
    </message>
    <message>
        <source>Playback reached the source but could not restore its position.</source>
        <translation>وصل التشغيل إلى المصدر لكن تعذّرت استعادة موضعه.</translation>
    </message>
    <message>
        <source>The media source did not become ready for playback.</source>
        <translation>لم يصبح مصدر الوسائط جاهزًا للتشغيل.</translation>
    </message>
    <message>
        <source>The video provider is temporarily unavailable.</source>
        <translation>مزوّد الفيديو غير متاح مؤقتًا.</translation>
    </message>
    <message>
        <source>The media source could not be opened.</source>
        <translation>تعذّر فتح مصدر الوسائط.</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>تلقائي</translation>
    </message>
    <message>
        <source>Auto · %1</source>
        <translation>تلقائي · %1</translation>
    </message>
    <message>
        <source>No video qualities were found.</source>
        <translation>لم يُعثر على أي جودة للفيديو.</translation>
    </message>
</context>
<context>
    <name>TechnicalErrorDialog</name>
    <message>
        <source>We couldn&apos;t complete that action.</source>
        <translation>تعذّر علينا إتمام هذا الإجراء.</translation>
    </message>
    <message>
        <source>Something went wrong</source>
        <translation>حدث خطأ ما</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>إغلاق</translation>
    </message>
    <message>
        <source>Error code: %1</source>
        <translation>رمز الخطأ: %1</translation>
    </message>
    <message>
        <source>Technical information is available if you need to share it with support.</source>
        <translation>تتوفر معلومات تقنية إذا احتجت إلى مشاركتها مع فريق الدعم.</translation>
    </message>
    <message>
        <source>Saved to: %1</source>
        <translation>تم الحفظ في: %1</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>نسخ</translation>
    </message>
    <message>
        <source>Save diagnostics</source>
        <translation>حفظ بيانات التشخيص</translation>
    </message>
    <message>
        <source>Reveal saved location</source>
        <translation>إظهار مكان الحفظ</translation>
    </message>
    <message>
        <source>Contact support</source>
        <translation>تواصل مع الدعم</translation>
    </message>
    <message>
        <source>The diagnostics could not be saved to %1.</source>
        <translation>تعذّر حفظ بيانات التشخيص في %1.</translation>
    </message>
</context>
<context>
    <name>UpdateBanner</name>
    <message>
        <source>Install</source>
        <translation>تثبيت</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>تحديث</translation>
    </message>
    <message>
        <source>Required update grace period warning</source>
        <translation>تحذير مهلة السماح للتحديث الإلزامي</translation>
    </message>
    <message>
        <source>Software update available</source>
        <translation>يتوفر تحديث للبرنامج</translation>
    </message>
    <message>
        <source>A required update could not be checked</source>
        <translation>تعذّر التحقق من تحديث إلزامي</translation>
    </message>
    <message>
        <source>Quorin %1 is available</source>
        <translation>يتوفر Quorin %1</translation>
    </message>
    <message>
        <source>Connect within %1 hours to keep using Quorin.</source>
        <translation>اتصل بالإنترنت خلال %1 ساعة لمواصلة استخدام Quorin.</translation>
    </message>
    <message>
        <source>Downloading update…</source>
        <translation>جارٍ تنزيل التحديث…</translation>
    </message>
    <message>
        <source>The verified installer is ready.</source>
        <translation>برنامج التثبيت الذي تم التحقق منه جاهز.</translation>
    </message>
    <message>
        <source>Download and install when convenient.</source>
        <translation>نزّله وثبّته في الوقت الذي يناسبك.</translation>
    </message>
    <message>
        <source>Update download progress</source>
        <translation>تقدّم تنزيل التحديث</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>تجاهل</translation>
    </message>
    <message>
        <source>Dismiss this update notification</source>
        <translation>تجاهل إشعار التحديث هذا</translation>
    </message>
</context>
<context>
    <name>UpdateController</name>
    <message>
        <source>The release service URL is not secure.</source>
        <translation>عنوان خدمة الإصدارات غير آمن.</translation>
    </message>
    <message>
        <source>The update service timed out.</source>
        <translation>انتهت مهلة الاتصال بخدمة التحديثات.</translation>
    </message>
    <message>
        <source>The required-update grace period has expired.</source>
        <translation>انتهت مهلة السماح للتحديث الإلزامي.</translation>
    </message>
    <message>
        <source>The download stalled.</source>
        <translation>توقف التنزيل.</translation>
    </message>
    <message>
        <source>The downloaded update could not be verified.</source>
        <translation>تعذّر التحقق من التحديث الذي تم تنزيله.</translation>
    </message>
    <message>
        <source>The installer could not be opened.</source>
        <translation>تعذّر فتح برنامج التثبيت.</translation>
    </message>
    <message>
        <source>The update download URL is not secure.</source>
        <translation>رابط تنزيل التحديث غير آمن.</translation>
    </message>
    <message>
        <source>There is not enough free disk space for the update.</source>
        <translation>لا توجد مساحة خالية كافية على القرص للتحديث.</translation>
    </message>
    <message>
        <source>The downloaded update is larger than expected or could not be saved.</source>
        <translation>التحديث الذي تم تنزيله أكبر من المتوقع أو تعذّر حفظه.</translation>
    </message>
    <message>
        <source>The update download failed.</source>
        <translation>فشل تنزيل التحديث.</translation>
    </message>
    <message>
        <source>The downloaded update failed verification.</source>
        <translation>فشل التحقق من التحديث الذي تم تنزيله.</translation>
    </message>
    <message>
        <source>The update was signed by an unknown key.</source>
        <translation>التحديث موقَّع بمفتاح غير معروف.</translation>
    </message>
    <message>
        <source>The update signature is invalid.</source>
        <translation>توقيع التحديث غير صالح.</translation>
    </message>
    <message>
        <source>The verified update could not be committed to disk.</source>
        <translation>تعذّر حفظ التحديث الذي تم التحقق منه على القرص.</translation>
    </message>
    <message>
        <source>The cached update has the wrong size.</source>
        <translation>حجم التحديث المحفوظ غير صحيح.</translation>
    </message>
    <message>
        <source>The update checksum does not match.</source>
        <translation>المجموع الاختباري للتحديث غير مطابق.</translation>
    </message>
    <message>
        <source>The update service could not be reached.</source>
        <translation>تعذّر الوصول إلى خدمة التحديثات.</translation>
    </message>
    <message>
        <source>Open the downloaded package with your system&apos;s software installer.</source>
        <translation>افتح الحزمة التي تم تنزيلها باستخدام أداة تثبيت البرامج في نظامك.</translation>
    </message>
    <message>
        <source>The update service answered with an error (status %1).</source>
        <translation>ردّت خدمة التحديثات بخطأ (الحالة %1).</translation>
    </message>
    <message>
        <source>The update offer was invalid.</source>
        <translation>عرض التحديث غير صالح.</translation>
    </message>
    <message>
        <source>The update could not be saved to disk.</source>
        <translation>تعذّر حفظ التحديث على القرص.</translation>
    </message>
</context>
<context>
    <name>UserIdentityController</name>
    <message>
        <source>Your session has expired. Please sign in again.</source>
        <translation>انتهت صلاحية جلستك. يُرجى تسجيل الدخول مرة أخرى.</translation>
    </message>
    <message>
        <source>The server returned an invalid course list. Please try again.</source>
        <translation>أرسل الخادم قائمة دورات غير صالحة. يُرجى المحاولة مرة أخرى.</translation>
    </message>
    <message>
        <source>You are offline. Cached courses and downloads remain available.</source>
        <translation>أنت غير متصل بالإنترنت. تبقى الدورات المحفوظة والتنزيلات متاحة.</translation>
    </message>
    <message>
        <source>The server is temporarily unavailable. Courses could not be refreshed.</source>
        <translation>الخادم غير متاح مؤقتًا. تعذّر تحديث الدورات.</translation>
    </message>
    <message>
        <source>The server did not answer in time. Courses could not be refreshed.</source>
        <translation>لم يستجب الخادم في الوقت المحدد. تعذّر تحديث الدورات.</translation>
    </message>
</context>
<context>
    <name>VideoControlPill</name>
    <message>
        <source>Exit fullscreen</source>
        <translation>الخروج من ملء الشاشة</translation>
    </message>
    <message>
        <source>Enter fullscreen</source>
        <translation>ملء الشاشة</translation>
    </message>
    <message>
        <source>Picture in picture</source>
        <translation>صورة داخل صورة</translation>
    </message>
    <message>
        <source>Picture in picture (I)</source>
        <translation>صورة داخل صورة (I)</translation>
    </message>
    <message>
        <source> (F11)</source>
        <translation> (المفتاح F11)</translation>
    </message>
    <message>
        <source>Playback settings</source>
        <translation>إعدادات التشغيل</translation>
    </message>
</context>
<context>
    <name>VideoFailureOverlay</name>
    <message>
        <source>Session expired</source>
        <translation>انتهت الجلسة</translation>
    </message>
    <message>
        <source>Account blocked</source>
        <translation>الحساب محظور</translation>
    </message>
    <message>
        <source>You no longer have access</source>
        <translation>لم يعد لديك وصول</translation>
    </message>
    <message>
        <source>Video removed or unavailable</source>
        <translation>الفيديو محذوف أو غير متاح</translation>
    </message>
    <message>
        <source>Video unavailable</source>
        <translation>الفيديو غير متاح</translation>
    </message>
    <message>
        <source>Your sign-in session has ended.</source>
        <translation>انتهت جلسة تسجيل الدخول.</translation>
    </message>
    <message>
        <source>This account cannot play protected content.</source>
        <translation>لا يمكن لهذا الحساب تشغيل المحتوى المحمي.</translation>
    </message>
    <message>
        <source>You no longer have access to this course.</source>
        <translation>لم يعد لديك وصول إلى هذا المقرر.</translation>
    </message>
    <message>
        <source>This video has been removed or is unavailable.</source>
        <translation>حُذف هذا الفيديو أو أصبح غير متاح.</translation>
    </message>
    <message>
        <source>Playback was interrupted. Check your connection and try again.</source>
        <translation>انقطع التشغيل. تحقّق من اتصالك وحاول مرة أخرى.</translation>
    </message>
    <message>
        <source>The video could not be prepared for playback.</source>
        <translation>تعذّر تجهيز الفيديو للتشغيل.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>إعادة المحاولة</translation>
    </message>
    <message>
        <source>Sign in again</source>
        <translation>سجّل الدخول مرة أخرى</translation>
    </message>
    <message>
        <source>Contact support</source>
        <translation>تواصل مع الدعم</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>رجوع</translation>
    </message>
</context>
<context>
    <name>VideoHeadphonesOverlay</name>
    <message>
        <source>Headphones required</source>
        <translation>سماعات الرأس مطلوبة</translation>
    </message>
    <message>
        <source>Switch the active audio output to wired or Bluetooth headphones to continue.</source>
        <translation>حوّل مخرج الصوت النشط إلى سماعات رأس سلكية أو بلوتوث للمتابعة.</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>رجوع</translation>
    </message>
</context>
<context>
    <name>VideoPictureInPicture</name>
    <message>
        <source>Picture in picture</source>
        <translation>صورة داخل صورة</translation>
    </message>
</context>
<context>
    <name>VideoPictureInPictureControls</name>
    <message>
        <source>Seek backward 10 seconds</source>
        <translation>الرجوع 10 ثوانٍ</translation>
    </message>
    <message>
        <source>Replay</source>
        <translation>إعادة التشغيل</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>إيقاف مؤقت</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>تشغيل</translation>
    </message>
    <message>
        <source>Seek forward 10 seconds</source>
        <translation>التقدم 10 ثوانٍ</translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation>إلغاء كتم الصوت</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>كتم الصوت</translation>
    </message>
    <message>
        <source>Return to player</source>
        <translation>العودة إلى المشغل</translation>
    </message>
    <message>
        <source>Close picture in picture</source>
        <translation>إغلاق صورة داخل صورة</translation>
    </message>
</context>
<context>
    <name>VideoShortcutsSheet</name>
    <message>
        <source>Playback</source>
        <translation>التشغيل</translation>
    </message>
    <message>
        <source>Play/pause</source>
        <translation>تشغيل/إيقاف مؤقت</translation>
    </message>
    <message>
        <source>Media play/pause</source>
        <translation>مفتاح الوسائط تشغيل/إيقاف مؤقت</translation>
    </message>
    <message>
        <source>Playback speed −/+ 0.25×</source>
        <translation>سرعة التشغيل ‎−/+ 0.25×‎</translation>
    </message>
    <message>
        <source>Double-click center</source>
        <translation>نقر مزدوج في المنتصف</translation>
    </message>
    <message>
        <source>Enter/exit fullscreen</source>
        <translation>ملء الشاشة/الخروج منه</translation>
    </message>
    <message>
        <source>Click center</source>
        <translation>نقر في المنتصف</translation>
    </message>
    <message>
        <source>Play/pause (if controls visible)</source>
        <translation>تشغيل/إيقاف مؤقت (إن كانت عناصر التحكم ظاهرة)</translation>
    </message>
    <message>
        <source>Viewing</source>
        <translation>العرض</translation>
    </message>
    <message>
        <source>Picture in picture</source>
        <translation>صورة داخل صورة</translation>
    </message>
    <message>
        <source>Hide controls, then exit fullscreen</source>
        <translation>إخفاء عناصر التحكم، ثم الخروج من ملء الشاشة</translation>
    </message>
    <message>
        <source>Fit / Fill</source>
        <translation>احتواء / ملء</translation>
    </message>
    <message>
        <source>Show all / crop edges without stretching</source>
        <translation>إظهار الكل / قص الحواف دون تمديد</translation>
    </message>
    <message>
        <source>Navigation</source>
        <translation>التنقل</translation>
    </message>
    <message>
        <source>Seek backward 5s</source>
        <translation>الرجوع 5 ثوانٍ</translation>
    </message>
    <message>
        <source>Seek forward 5s</source>
        <translation>التقدم 5 ثوانٍ</translation>
    </message>
    <message>
        <source>Seek backward/forward 10s</source>
        <translation>الرجوع/التقدم 10 ثوانٍ</translation>
    </message>
    <message>
        <source>Seek to 0–90%</source>
        <translation>الانتقال إلى 0–90%</translation>
    </message>
    <message>
        <source>Start/end when seek bar is focused</source>
        <translation>البداية/النهاية عند تحديد شريط التقدم</translation>
    </message>
    <message>
        <source>Double-click left</source>
        <translation>نقر مزدوج على اليسار</translation>
    </message>
    <message>
        <source>Seek backward 10s</source>
        <translation>الرجوع 10 ثوانٍ</translation>
    </message>
    <message>
        <source>Double-click right</source>
        <translation>نقر مزدوج على اليمين</translation>
    </message>
    <message>
        <source>Seek forward 10s</source>
        <translation>التقدم 10 ثوانٍ</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>مستوى الصوت</translation>
    </message>
    <message>
        <source>Volume up 5%</source>
        <translation>رفع الصوت 5%</translation>
    </message>
    <message>
        <source>Volume down 5%</source>
        <translation>خفض الصوت 5%</translation>
    </message>
    <message>
        <source>Mute/unmute</source>
        <translation>كتم الصوت/إلغاء الكتم</translation>
    </message>
</context>
<context>
    <name>quorin::MediaFetch</name>
    <message>
        <source>The media server did not answer in time.</source>
        <translation>لم يستجب خادم الوسائط في الوقت المحدد.</translation>
    </message>
    <message>
        <source>The media server redirected the request too many times.</source>
        <translation>أعاد خادم الوسائط توجيه الطلب مرات كثيرة جدًا.</translation>
    </message>
    <message>
        <source>The media server redirected the request to a destination that is not allowed.</source>
        <translation>أعاد خادم الوسائط توجيه الطلب إلى وجهة غير مسموح بها.</translation>
    </message>
    <message>
        <source>The media transfer was cancelled.</source>
        <translation>أُلغي نقل الوسائط.</translation>
    </message>
    <message>
        <source>The answer is larger than allowed.</source>
        <translation>الرد أكبر من المسموح به.</translation>
    </message>
</context>
</TS>
