# References for the churn uplift (AIPW) at a horizon with censoring before
# it. Run from the repository root:
#   Rscript tools/reference/churn_ipcw/churn_ipcw_reference.R
#
# 1. churn_ipcw_reference.json: 4000 customers, treatment randomised,
# exponential churn whose rate depends on two covariates and is 0.6 times as
# high when treated, and censoring uniform on [0, 18] months in the treated
# arm and on [0, 30] in the control arm (so the arms are censored
# differently); times rounded up to 0.1 month, which ties churns with
# censorings.
# At the horizon 12:
# - R's Kaplan-Meier curve per arm (survfit): the churn risk 1 - S(12), its
#   Greenwood standard error, and the difference treated - control;
# - the true risk difference of the simulation model;
# - the IPCW outcomes: 1 / G(t-) for a churn at t <= 12, else 0, with G the
#   Kaplan-Meier curve of the censoring times within the arm (a churn tied
#   with a censoring counted first), their arm means, and the AIPW estimate
#   with glm's propensities (clipped to [0.01, 0.99]) and those arm means as
#   outcome predictions;
# - the same AIPW estimate with G from a Cox model of the censoring times on
#   the covariates, stratified by arm (cox_ipcw.R), and its standard
#   error;
# - the AIPW estimate that counts a customer censored before 12 as one who
#   stayed (what the uncorrected outcome gives);
# - the same customers followed without censoring up to 40 months: the AIPW
#   estimate of the 0/1 outcomes, which censoring does not touch.
#
# 2. churn_ipcw_cox_reference.json: censoring that depends on a covariate.
# 8000 customers with a usage score (standard normal) and a plan (0/1);
# heavier users are treated more often (logit -0.2 + 0.6 usage), churn less
# (rate 0.06 exp(-usage + 0.3 plan) times exp(-0.6 - 0.5 usage) when
# treated) and are censored sooner (rate 0.03 exp(0.8 usage)); times rounded
# up to 0.01 month. The Kaplan-Meier censoring curve of an arm then
# overstates the chance of staying observed for the heavy users and the
# estimate moves away from the truth; G from the Cox censoring model on the
# covariates recovers it. Written: the data, the truth at 12, the AIPW
# estimate with the per-arm Kaplan-Meier G, the AIPW estimate with the Cox G
# and its standard error (by the influence values of cox_ipcw, and by
# Poisson bootstrap resamples of the customers), the censoring model's
# coefficients, and the IPTW-weighted Kaplan-Meier risk difference.
suppressPackageStartupMessages(library(survival))
source("tools/reference/churn_ipcw/cox_ipcw.R")
set.seed(8103)
n <- 4000
h <- 12
x1 <- round(rnorm(n), 4)
x2 <- rbinom(n, 1, 0.4)
treated <- rbinom(n, 1, 0.5)
rate_of <- function(x1, x2, t) 0.04 * exp(0.5 * x1 + 0.3 * x2) * ifelse(t == 1, 0.6, 1)
churn <- ceiling(rexp(n, rate_of(x1, x2, treated)) * 10) / 10
censor <- ceiling(runif(n, 0, ifelse(treated == 1, 18, 30)) * 10) / 10
time <- pmin(churn, censor)
status <- as.integer(churn <= censor)

km <- summary(survfit(Surv(time, status) ~ treated), times = h)
risk_control <- 1 - km$surv[1]
risk_treated <- 1 - km$surv[2]
se_km <- sqrt(sum(km$std.err^2))

true_risk <- function(t) {
  f <- function(x) (1 - exp(-h * rate_of(x, 0, t))) * 0.6 + (1 - exp(-h * rate_of(x, 1, t))) * 0.4
  integrate(function(x) f(x) * dnorm(x), -Inf, Inf)$value
}

e <- fitted(glm(treated ~ x1 + x2, family = binomial))
e <- pmin(pmax(e, 0.01), 0.99)

# G(t-) of every customer within its arm, churns leaving before censorings.
g_before <- numeric(n)
for (a in 0:1) {
  idx <- which(treated == a)
  ts <- sort(unique(time[idx]))
  g <- 1
  for (t in ts) {
    at <- idx[time[idx] == t]
    g_before[at] <- g
    y_risk <- sum(time[idx] >= t) - sum(status[at])
    c <- sum(status[at] == 0)
    if (c > 0) g <- g * (1 - c / y_risk)
  }
}
y_ipcw <- ifelse(status == 1 & time <= h, 1 / g_before, 0)

aipw <- function(y) {
  m1 <- mean(y[treated == 1])
  m0 <- mean(y[treated == 0])
  psi <- (y - m1) * treated / e + (m1 - m0) - (y - m0) * (1 - treated) / (1 - e)
  c(ate = mean(psi), se = sqrt(sum((psi - mean(psi))^2)) / n)
}
ipcw <- aipw(y_ipcw)
naive <- aipw(as.numeric(status == 1 & time <= h))

cox1 <- cox_ipcw(time, status, treated, cbind(x1, x2), e, h)

time_full <- pmin(churn, 40)
status_full <- as.integer(churn <= 40)
full <- aipw(as.numeric(status_full == 1 & time_full <= h))

num <- function(x) {
  s <- ifelse(is.na(x), "null", sprintf("%.17g", x))
  paste0("[", paste(s, collapse = ","), "]")
}
rows <- paste0("[", paste(sprintf("[%.4f,%d]", x1, x2), collapse = ","), "]")
writeLines(paste0("{",
                  "\"survival\":\"", packageVersion("survival"), "\",",
                  "\"horizon\":", h, ",",
                  "\"times\":", num(time), ",",
                  "\"events\":", num(status), ",",
                  "\"treated\":", num(treated), ",",
                  "\"covariates\":", rows, ",",
                  "\"times_uncensored\":", num(time_full), ",",
                  "\"events_uncensored\":", num(status_full), ",",
                  "\"n_censored_before_horizon\":", sum(status == 0 & time < h), ",",
                  "\"km_risk_treated\":", sprintf("%.17g", risk_treated), ",",
                  "\"km_risk_control\":", sprintf("%.17g", risk_control), ",",
                  "\"km_risk_difference\":", sprintf("%.17g", risk_treated - risk_control), ",",
                  "\"km_se_difference\":", sprintf("%.17g", se_km), ",",
                  "\"true_risk_difference\":", sprintf("%.17g", true_risk(1) - true_risk(0)), ",",
                  "\"ipcw_mean_treated\":", sprintf("%.17g", mean(y_ipcw[treated == 1])), ",",
                  "\"ipcw_mean_control\":", sprintf("%.17g", mean(y_ipcw[treated == 0])), ",",
                  "\"ipcw_ate\":", sprintf("%.17g", ipcw[["ate"]]), ",",
                  "\"cox_ipcw_ate\":", sprintf("%.17g", cox1$ate), ",",
                  "\"cox_ipcw_se\":", sprintf("%.17g", cox1$se), ",",
                  "\"cox_censoring_coefficients\":", num(cox1$beta), ",",
                  "\"naive_ate\":", sprintf("%.17g", naive[["ate"]]), ",",
                  "\"uncensored_ate\":", sprintf("%.17g", full[["ate"]]), ",",
                  "\"uncensored_se\":", sprintf("%.17g", full[["se"]]), "}"),
           "tools/reference/churn_ipcw/churn_ipcw_reference.json")

# 2. Censoring that depends on a covariate.
set.seed(8904)
n <- 8000
h <- 12
usage <- rnorm(n)
plan <- rbinom(n, 1, 0.5)
treated <- rbinom(n, 1, plogis(-0.2 + 0.6 * usage))
rate_of <- function(u, p, t) 0.06 * exp(-u + 0.3 * p + t * (-0.6 - 0.5 * u))
churn <- ceiling(rexp(n, rate_of(usage, plan, treated)) * 100) / 100
censor <- ceiling(rexp(n, 0.03 * exp(0.8 * usage)) * 100) / 100
# The analysis reads the numbers as written.
usage_text <- sprintf("%.3f", usage)
time_text <- sprintf("%.2f", pmin(churn, censor))
usage <- as.numeric(usage_text)
time <- as.numeric(time_text)
status <- as.integer(churn <= censor)

true_risk <- function(t) {
  f <- function(u) 0.5 * (1 - exp(-h * rate_of(u, 0, t))) + 0.5 * (1 - exp(-h * rate_of(u, 1, t)))
  integrate(function(u) f(u) * dnorm(u), -Inf, Inf)$value
}
X <- cbind(usage, plan)
propensity <- function(treated, X) pmin(pmax(fitted(glm(treated ~ X, family = binomial)), 0.01), 0.99)
e <- propensity(treated, X)
cox2 <- cox_ipcw(time, status, treated, X, e, h)

# The Kaplan-Meier censoring curve per arm, as in 1.
km_ipcw <- function(time, status, treated, e, h) {
  tc <- ifelse(status == 1, time - 1e-7 * max(time), time)
  g <- numeric(length(time))
  for (a in 0:1) {
    idx <- which(treated == a)
    cs <- survfit(Surv(tc[idx], 1 - status[idx]) ~ 1)
    g[idx] <- stepfun(cs$time, c(1, cs$surv), right = TRUE)(tc[idx])
  }
  aipw_of(ifelse(status == 1 & time <= h, 1 / g, 0), treated, e)
}
aipw_of <- function(y, treated, e) {
  m1 <- mean(y[treated == 1])
  m0 <- mean(y[treated == 0])
  mean((y - m1) * treated / e + (m1 - m0) - (y - m0) * (1 - treated) / (1 - e))
}
km2 <- km_ipcw(time, status, treated, e, h)

# Poisson bootstrap: every customer drawn a Poisson(1) number of times and
# the censoring model refitted, with the propensities held (the standard
# error above does not count their estimation), and with them refitted too
# (their estimation narrows the spread).
boot_held <- replicate(1000, {
  k <- rep(seq_len(n), rpois(n, 1))
  cox_ipcw(time[k], status[k], treated[k], X[k, ], e[k], h)$ate
})
boot_refit <- replicate(200, {
  k <- rep(seq_len(n), rpois(n, 1))
  cox_ipcw(time[k], status[k], treated[k], X[k, ], propensity(treated[k], X[k, ]), h)$ate
})

wt <- ifelse(treated == 1, 1 / e, 1 / (1 - e))
kmw <- summary(survfit(Surv(time, status) ~ treated, weights = wt), times = h)

writeLines(paste0("{",
                  "\"survival\":\"", packageVersion("survival"), "\",",
                  "\"horizon\":", h, ",",
                  "\"times\":[", paste(time_text, collapse = ","), "],",
                  "\"events\":", num(status), ",",
                  "\"treated\":", num(treated), ",",
                  "\"usage\":[", paste(usage_text, collapse = ","), "],",
                  "\"plan\":", num(plan), ",",
                  "\"n_censored_before_horizon\":", sum(status == 0 & time < h), ",",
                  "\"true_risk_difference\":", sprintf("%.17g", true_risk(1) - true_risk(0)), ",",
                  "\"km_ipcw_ate\":", sprintf("%.17g", km2), ",",
                  "\"cox_ipcw_ate\":", sprintf("%.17g", cox2$ate), ",",
                  "\"cox_ipcw_se\":", sprintf("%.17g", cox2$se), ",",
                  "\"cox_ipcw_mean_treated\":", sprintf("%.17g", cox2$mean_treated), ",",
                  "\"cox_ipcw_mean_control\":", sprintf("%.17g", cox2$mean_control), ",",
                  "\"cox_censoring_coefficients\":", num(cox2$beta), ",",
                  "\"bootstrap_se_propensities_held\":", sprintf("%.17g", sd(boot_held)), ",",
                  "\"bootstrap_se_propensities_refitted\":", sprintf("%.17g", sd(boot_refit)), ",",
                  "\"iptw_km_risk_difference\":", sprintf("%.17g", kmw$surv[1] - kmw$surv[2]), "}"),
           "tools/reference/churn_ipcw/churn_ipcw_cox_reference.json")
