# Who makes Mirelo Chat and where to reach them: the about box shows these,
# the package and the desktop files carry them.
set(MIRELO_AUTHOR "Mirelo Chat 项目")
set(MIRELO_AUTHOR_EN "The Mirelo Chat Project")
set(MIRELO_MAIL "contact@mirelo-chat.org")
set(MIRELO_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# The name the desktop knows the program by: desktop entry, icon, metainfo.
set(MIRELO_APP_ID org.mirelo_chat.MireloChat)
# The project keeps no account in the QQ messenger: the about box says so.
set(MIRELO_QQ "无")
