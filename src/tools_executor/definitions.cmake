# target_sources(quarnel_tools_executor PRIVATE ...)
