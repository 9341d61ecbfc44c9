// Every language-file message id that the module requests. Ids 2, 10 and 14 are unused.
#pragma once

enum MessageId {
  MOk = 0,
  MCancel = 1,
  MErrorTitle = 3,
  MExtractTitle = 4,
  MExtractPathLabel = 5,
  MExtractButton = 6,
  MExtractCancel = 7,
  MDeleteTitle = 8,
  MDeleteOneQuestion = 9,
  MDeleteManyQuestion = 11,
  MDeleteButton = 12,
  MDeleteCancel = 13,
  MWaitTitle = 15,
  MWaitReading = 16,
  MWaitCopying = 17,
  MNewStorageTitle = 18,
  MNewStorageLabel = 19,
  MStorageExists = 20,
  MPluginName = 21,
  MConfigTitle = 22,
  MConfigEnabled = 23,
};
